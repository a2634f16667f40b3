// The profiler's store needs Qt's SQLite driver, hence a QCoreApplication; the
// data folder is a temporary XDG data home, so no test touches the user's own
// application data.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    QTemporaryDir dataHome;
    if (!dataHome.isValid()) return 2;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TavricTests"));
    QCoreApplication::setApplicationName(QStringLiteral("HalometerProfilerTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
