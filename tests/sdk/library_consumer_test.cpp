// A program that uses only the SDK's public headers and its shared library: the
// exported entry points, the system object and the node helpers reach the real
// producer the library names.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/CRC32.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/Pellix.h>
#include <Pellix/PixelFormat.h>

#include "netns/netns_pair.h"
#include "tests/support/scoped_work_dir.h"

namespace {

TEST(SdkLibrary, OpensTheSystemThroughTheExportedEntryPoints) {
    std::string why;
    if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    EXPECT_EQ(Pellix::GetVersion(), "1.0.65.17");
    EXPECT_GT(Pellix::CalculateMaximumNumberOfBuffers(1), 0u);
    Pellix::ISystem* system = Pellix::OpenSystem();
    ASSERT_NE(system, nullptr);
    EXPECT_THROW(Pellix::OpenSystem(), GenICam::RuntimeException);
    GenApi::INodeMap* map = system->GetTLSystemNodeMap();
    ASSERT_NE(map, nullptr);
    EXPECT_THROW(Pellix::GetNodeValue<int64_t>(map, "NoSuchFeature"), GenICam::RuntimeException);
    // Only lo here: the producer lists it or nothing, and finds no camera.
    EXPECT_NO_THROW(system->GetInterfaces());
    EXPECT_TRUE(system->GetDevices().empty());
    Pellix::CloseSystem(system);
    EXPECT_THROW(Pellix::CloseSystem(nullptr), GenICam::InvalidArgumentException);
    system = Pellix::OpenSystem();  // open again after a close
    Pellix::CloseSystem(system);
}

// Free functions that need no system: the checksum and the pixel-format queries.
TEST(SdkLibrary, ExportsTheChecksumAndThePixelFormatQueries) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Pellix::CalculateCRC32(digits, sizeof digits), 0xCBF43926);
    EXPECT_STREQ(Pellix::GetPixelFormatName(0x01080001), "Mono8");
    EXPECT_EQ(Pellix::GetNumChannels(0x02180014), 3u);
    EXPECT_THROW(Pellix::GetNumChannels(0x81080A00), GenICam::InvalidArgumentException);
}

}  // namespace
