// The system module's requests to the packet filter driver through its registers
// (0x7000, 0x7010 to 0x7013): without the driver, with a driver that handles only
// its log requests, with refused requests and opens, and what each one logs.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_hal.h"
#include "fake_log_driver.h"
#include "gentl/gvcp/lwf_controls.h"
#include "gentl/modules/system.h"
#include "glogger_tap.h"
#include "platform/control_device.h"
#include "stored_error.h"
#include "support/scoped_work_dir.h"

namespace {

using namespace GenTL;
using tavric::testing::FakeHal;
using tavric::testing::FakeLogDriver;
using tavric::testing::GLoggerTap;
using tavric::testing::StoredEntries;
using tavric::testing::StoreMarker;
namespace plat = tavric::platform;

// The fill value differs from the level answers the tests expect (all zero bytes, or 0x90 0x01 0
// 0), so a read that wrote nothing can be told from one that answered.
constexpr uint8_t kFill = 0xFF;

// The system is opened over a FakeHal with no driver in place; a test that needs a driver installs
// it afterwards. That works because a request opens the control device when it is made, not when
// the system opens.
class DriverRequests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        // Takes away whatever backend is installed, so a test that installs no driver sees its
        // requests fail with system error 2.
        previousBackend_ = plat::SetControlDeviceBackend(nullptr);
        // The factory has to be in place before the System is made and opened, so that the system
        // gets its channel from here. The fake channel reports a single interface.
        previous_ = System::SetChannelFactory([]() -> std::unique_ptr<IHALGev> {
            auto hal = std::make_unique<FakeHal>();
            hal->interfaces = {"aabbccddee01"};
            return hal;
        });
        system_ = std::make_unique<System>();
        ASSERT_EQ(system_->Open(), 0);
    }
    void TearDown() override {
        system_->Close();
        driver_.reset();
        System::SetChannelFactory(previous_);
        plat::SetControlDeviceBackend(previousBackend_);
    }
    // Writes the value 1 as eight bytes, which sets off the action of a command register: 0x7000
    // dumps the driver's log and 0x7013 clears it.
    GC_ERROR Command(uint64_t address) {
        uint64_t one = 1;
        size_t size = 8;
        return system_->WritePort(address, &one, &size);
    }
    // The size passed includes the NUL, so "plain/sub/lwf.log" with its 17 characters is written
    // as 18 bytes. The write only sets the path: folders are made, and the driver is asked, when
    // 0x7000 is written.
    GC_ERROR SetPath(const std::string& path) {
        std::vector<char> bytes(path.begin(), path.end());
        bytes.push_back('\0');
        size_t size = bytes.size();
        return system_->WritePort(0x7010, bytes.data(), &size);
    }
    // Gives the message if exactly one entry is stored. Otherwise it gives a text such as "<2
    // entries>", which matches no expected message and shows the count in the failure output. Each
    // comparison with it therefore also checks that a failing call left one entry and not a
    // growing list.
    std::string StoredText() {
        const auto stored = StoredEntries();
        return stored.size() == 1 ? stored[0].message : "<" + std::to_string(stored.size()) + " entries>";
    }
    // A read of 0x7012 into four bytes of kFill: the result and the bytes.
    std::pair<GC_ERROR, std::vector<uint8_t>> ReadLevel() {
        std::vector<uint8_t> level(4, kFill);
        size_t size = level.size();
        const GC_ERROR rc = system_->ReadPort(0x7012, level.data(), &size);
        return {rc, level};
    }
    GC_ERROR WriteLevel(uint32_t level) {
        size_t size = sizeof level;
        return system_->WritePort(0x7012, &level, &size);
    }
    // The buffer is filled with 'x' so that an answer without its NUL shows up as trailing x's,
    // and strnlen stops at 256 bytes in that case. A caller that expects a failure ignores the
    // text and relies on the check of the result code.
    std::string ReadVersion(GC_ERROR expected = GC_ERR_SUCCESS) {
        std::vector<char> text(256, 'x');
        size_t size = text.size();
        EXPECT_EQ(system_->ReadPort(0x7011, text.data(), &size), expected);
        return std::string(text.data(), strnlen(text.data(), text.size()));
    }

    // Declared first and so destroyed last, after the system and the test's hold on the driver are
    // gone.
    tavric::testing::ScopedWorkDir dir_;
    std::shared_ptr<plat::ControlDeviceBackend> previousBackend_;
    System::ChannelFactory previous_;
    std::unique_ptr<System> system_;
    // Null until a test calls Install; kept here so that the test can script answers and read the
    // recorded requests.
    std::shared_ptr<FakeLogDriver> driver_;
};

TEST_F(DriverRequests, WithoutTheDriverTheLogRequestsFailAndTheRestFallBack) {
    EXPECT_EQ(Command(0x7000), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(StoredText(), "GenTL::System::WriteDriverLogToFile() failed: [2] -- LwfDriver is not installed.");
    EXPECT_EQ(Command(0x7013), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(StoredText(), "GenTL::System::ClearDriverLog() failed: [2] -- LwfDriver is not installed.");
    // From here on the store holds the marker in place of the clear's error, so finding it again
    // below shows that none of the three calls in between stored an error.
    StoreMarker();
    EXPECT_EQ(ReadVersion(), "Tavric LWF Driver is not installed");
    auto [rc, level] = ReadLevel();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(level, std::vector<uint8_t>(4, kFill)) << "the caller's bytes stay as they were";
    EXPECT_EQ(WriteLevel(400), 0);
    EXPECT_EQ(StoredText(), "marker") << "the fallbacks store nothing";

    // The registers check the size before any request.
    uint8_t three[3] = {};
    // The level takes four bytes, so three are too few for both the read and the write.
    size_t size = sizeof three;
    EXPECT_EQ(system_->ReadPort(0x7012, three, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(StoredText(), "Buffer is too small");
    EXPECT_EQ(system_->WritePort(0x7012, three, &size), GC_ERR_BUFFER_TOO_SMALL);
    // Called directly, not through a register, so that the null pointers reach the functions' own
    // checks.
    EXPECT_EQ(System::GetDriverVersion(nullptr, 10), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(System::GetDriverLogLevel(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(System::SetLwfDriverLogLevel(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(StoredText(), "Invalid Parameter");
    char small[10];
    std::memset(small, 'x', sizeof small);
    // The text has 34 characters and needs 35 bytes with its NUL, against the 10 offered.
    EXPECT_EQ(System::GetDriverVersion(small, sizeof small), GC_ERR_BUFFER_TOO_SMALL)
        << "the fallback text does not fit";
    EXPECT_EQ(std::string(small, sizeof small), std::string(10, 'x')) << "nothing written beyond the size";
}

// Unlike error 2 for an absent driver, error 5 gives no fallback: the version and level requests
// fail as well. The dump and the clear keep the same wording and differ in the number alone.
TEST_F(DriverRequests, ADriverThatCannotBeOpenedFailsEveryRequest) {
    driver_ = FakeLogDriver::Install();
    driver_->RefuseOpen(plat::kSysAccessDenied);
    EXPECT_EQ(Command(0x7000), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(StoredText(), "GenTL::System::WriteDriverLogToFile() failed: [5] -- LwfDriver is not installed.");
    EXPECT_EQ(Command(0x7013), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(StoredText(), "GenTL::System::ClearDriverLog() failed: [5] -- LwfDriver is not installed.");
    ReadVersion(GC_ERR_ERROR);
    EXPECT_EQ(StoredText(), "GenTL::System::GetDriverVersion() failed: [5]");
    EXPECT_EQ(ReadLevel().first, GC_ERR_ERROR);
    EXPECT_EQ(StoredText(), "GenTL::System::GetDriverLogLevel() failed: [5]");
    EXPECT_EQ(WriteLevel(100), GC_ERR_ERROR);
    EXPECT_EQ(StoredText(), "GenTL::System::SetLwfDriverLogLevel() failed: [5]");
}

TEST_F(DriverRequests, TheDumpGetsTheAbsoluteUtf16PathWithItsFoldersMade) {
    driver_ = FakeLogDriver::Install();
    const std::filesystem::path cwd = std::filesystem::current_path();
    // No path has been set yet, so this dump goes to the default name, tavriclwf.log in the
    // current directory.
    ASSERT_EQ(Command(0x7000), 0);
    // The fake driver opens the file without making folders, so the file can exist afterwards only
    // if the system made logs/2024 before it sent the request.
    ASSERT_EQ(SetPath("logs/2024/lwf.log"), 0);
    ASSERT_EQ(Command(0x7000), 0);
    const auto requests = driver_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string first = (cwd / "tavriclwf.log").string();
    const std::string second = (cwd / "logs/2024/lwf.log").string();
    for (const auto& [request, path] : {std::pair{requests[0], first}, std::pair{requests[1], second}}) {
        EXPECT_EQ(request.code, kIoctlDumpLogToFile);
        EXPECT_EQ(FakeLogDriver::Utf16Text(request.input), path);
        // An assertion, since the next two lines index back from the end of the input and need at
        // least two bytes there. A path of 30 characters, for example, gives 62 bytes.
        ASSERT_EQ(request.input.size(), 2 * (path.size() + 1)) << "the characters and the NUL, two bytes each";
        EXPECT_EQ(request.input[request.input.size() - 1], 0);
        EXPECT_EQ(request.input[request.input.size() - 2], 0);
        EXPECT_EQ(request.outCapacity, 0u);
        EXPECT_TRUE(std::filesystem::exists(path)) << "written by the driver";
    }
    // The fake counts an open when it hands out a device and a close when that device is
    // destroyed, so equal counts mean that no device is still held.
    EXPECT_EQ(driver_->Opens(), 2);
    EXPECT_EQ(driver_->Closes(), 2) << "one open and one close per request";
}

TEST_F(DriverRequests, FoldersThatCannotBeMadeStopTheDumpBeforeTheDriver) {
    driver_ = FakeLogDriver::Install();
    tavric::testing::WriteFile("plain", "a file, not a folder");
    // Setting the path succeeds although "plain" is a file and cannot hold the folder "sub"; the
    // dump is what fails.
    ASSERT_EQ(SetPath("plain/sub/lwf.log"), 0);
    EXPECT_EQ(Command(0x7000), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(StoredText(), "Invalid Parameter");
    EXPECT_EQ(driver_->Opens(), 0) << "no request is sent";
}

// Error 1 adds the hint about the driver version, while error 31 gives the bare number. A refused
// dump returns GC_ERR_NOT_IMPLEMENTED for both errors, but a refused clear returns GC_ERR_ERROR.
TEST_F(DriverRequests, RefusedRequestsNameTheirErrors) {
    driver_ = FakeLogDriver::Install();
    driver_->Script(kIoctlDumpLogToFile, {plat::kSysInvalidFunction, {}});
    EXPECT_EQ(Command(0x7000), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(StoredText(), "GenTL::System::WriteDriverLogToFile() failed: [1] -- Check driver version.");
    driver_->Script(kIoctlDumpLogToFile, {plat::kSysGenericFailure, {}});
    EXPECT_EQ(Command(0x7000), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(StoredText(), "GenTL::System::WriteDriverLogToFile() failed: [31]");
    driver_->Script(kIoctlClearLog, {plat::kSysGenericFailure, {}});
    EXPECT_EQ(Command(0x7013), GC_ERR_ERROR);
    EXPECT_EQ(StoredText(), "GenTL::System::ClearDriverLog() Failed to clear driver log: [31]");
    EXPECT_EQ(driver_->Opens(), driver_->Closes()) << "closed on the failure paths too";
}

TEST_F(DriverRequests, VersionAndLevelAnswersOfADriverThatGivesThem) {
    driver_ = FakeLogDriver::Install();
    driver_->Script(kIoctlGetDriverVersion, {0, {'2', '.', '1', '.', '0', 0}});
    driver_->Script(kIoctlGetLogLevel, {0, {0x90, 0x01, 0, 0}});  // 400
    // An empty answer with error 0 means success; without this script the fake would refuse the
    // request with kSysInvalidFunction.
    driver_->Script(kIoctlSetLogLevel, {0, {}});
    EXPECT_EQ(ReadVersion(), "2.1.0");
    auto [rc, level] = ReadLevel();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(level, (std::vector<uint8_t>{0x90, 0x01, 0, 0}));
    ASSERT_EQ(WriteLevel(600), 0);
    const auto requests = driver_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The request offers the driver 256 bytes of its own, whatever size the caller's buffer has.
    EXPECT_EQ(requests[0].outCapacity, 256u);
    EXPECT_EQ(requests[1].outCapacity, 4u);
    // 600 is 0x0258, stored with its low byte first.
    EXPECT_EQ(requests[2].input, (std::vector<uint8_t>{0x58, 0x02, 0, 0}));

    // A version that does not fit the caller's buffer with its NUL writes nothing.
    char four[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(System::GetDriverVersion(four, sizeof four), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(four, 4), "xxxx");
    // "2.1.0" and its NUL take exactly six bytes, the smallest buffer that succeeds.
    char six[6] = {};
    EXPECT_EQ(System::GetDriverVersion(six, sizeof six), 0);
    EXPECT_STREQ(six, "2.1.0");
    // A driver that fills all 256 bytes without a NUL: 257 bytes to answer.
    driver_->Script(kIoctlGetDriverVersion, {0, std::vector<uint8_t>(256, 'v')});
    // ReadVersion offers 256 bytes, one fewer than the text and its NUL need.
    ReadVersion(GC_ERR_BUFFER_TOO_SMALL);
}

// The driver of this system handles only its log requests; each fallback and the
// clear write one info record.
TEST_F(DriverRequests, ALogOnlyDriverAnswersFallbacksAndLogsThem) {
    std::string why;
    // Without a tap the log records cannot be seen, so the test is skipped with the reason and
    // does not fail.
    auto tap = GLoggerTap::Start(&why);
    if (!tap) GTEST_SKIP() << why;
    driver_ = FakeLogDriver::Install();
    // The call is stored and run later, inside the loop, so that the records taken right after it
    // belong to that request alone. It also checks the request's own result.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string record;
    };
    const std::vector<Case> cases = {
        {"version", [&] { EXPECT_EQ(ReadVersion(), "Unknown"); },
         "GenTL::System::GetDriverVersion(): Failed to query driver version."},
        {"level read",
         [&] {
             auto [rc, level] = ReadLevel();
             EXPECT_EQ(rc, 0);
             // Zeros, not kFill: with a driver that refuses the request the level is written,
             // whereas without a driver the buffer is left alone.
             EXPECT_EQ(level, std::vector<uint8_t>(4, 0)) << "LL_NONE";
         },
         "GenTL::System::GetDriverLogLevel(): Failed to query driver log level. Err: 1"},
        {"level write", [&] { EXPECT_EQ(WriteLevel(500), 0); },
         "GenTL::System::SetLwfDriverLogLevel(): Failed to set driver log level. Err: 1"},
        {"clear", [&] { EXPECT_EQ(Command(0x7013), 0); }, "GenTL::System::ClearDriverLog(): Drivr log was cleared."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        const auto records = tap->Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, 400);
        EXPECT_EQ(records[0].message, c.record);
    }
    driver_->Script(kIoctlDumpLogToFile, {plat::kSysInvalidFunction, {}});
    EXPECT_EQ(Command(0x7000), GC_ERR_NOT_IMPLEMENTED);
    const auto records = tap->Take();
    ASSERT_EQ(records.size(), 1u);
    // The refused dump is a failure and not a fallback, so its record has level 200 where the
    // others have 400. Its text also differs from the stored error, which puts the number in
    // brackets.
    EXPECT_EQ(records[0].level, 200);
    EXPECT_EQ(records[0].message, "GenTL::System::WriteDriverLogToFile() failed: 1  -- Check driver version.");
}

}  // namespace
