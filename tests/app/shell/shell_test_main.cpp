// The shell's tests without a Backend: the data and configuration folders in a
// temporary folder, the application's names set as Backend sets them.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    char folder[] = "/tmp/halometer-shell-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 2;
    setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Mirstad Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Halo Meter"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const std::string remove = std::string("rm -rf '") + folder + "'";
    [[maybe_unused]] const int removed = std::system(remove.c_str());
    return result;
}
