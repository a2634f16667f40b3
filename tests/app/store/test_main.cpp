// Qt's SQLite driver needs a QCoreApplication. The data folder is a temporary
// XDG data home, so no test touches the user's own application data.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#if defined(__SANITIZE_THREAD__)
// OpenCV's image writer loads GDAL, whose own two internal mutexes are taken in
// both orders while its drivers register (inside libgdal, no lock of ours).
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
#endif

int main(int argc, char** argv) {
    QTemporaryDir xdg_data_home;
    if (!xdg_data_home.isValid()) return 2;
    qputenv("XDG_DATA_HOME", xdg_data_home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TavricTests"));
    QCoreApplication::setApplicationName(QStringLiteral("HalometerStoreTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
