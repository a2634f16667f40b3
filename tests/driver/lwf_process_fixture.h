#pragma once
// TavricLwf started as a process in a private network namespace of the test, with
// the producer's control devices opened through its control channel.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "netns/child_process.h"
#include "netns/netns_pair.h"
#include "platform/control_device.h"

namespace tavric::testing {

class LwfProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        previous_ = platform::SetControlDeviceBackend(nullptr);
        driver_ = ChildProcess::Start(TAVRIC_LWF_PROGRAM, {}, &why);
        ASSERT_NE(driver_, nullptr) << why;
    }
    void TearDown() override {
        if (driver_) {
            EXPECT_EQ(driver_->Stop(), 0) << "SIGTERM unloads and exits 0";
        }
        platform::SetControlDeviceBackend(previous_);
    }

    std::shared_ptr<platform::ControlDeviceBackend> previous_;
    std::unique_ptr<ChildProcess> driver_;
};

}  // namespace tavric::testing
