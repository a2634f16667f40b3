// The remote-access tests run in a network namespace of their own (only "lo",
// so every server and pipe of the tests stays inside), with a core
// application whose thread plays the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>

#include "netns/netns_pair.h"
#include "tests/app/remote/remote_test_support.h"

// LeakSanitizer builds: GStreamer's GLib keeps a buffer of its own until the
// process ends (allocated once, by g_malloc, in uninstrumented code).
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

int main(int argc, char** argv) {
    std::string why;
    tavric::testing::NetnsSkipReason() = tavric::testing::EnterPrivateNetns(&why) ? std::string() : why;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
