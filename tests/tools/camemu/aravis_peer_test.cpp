// An independent host drives the emulated camera: Debian's aravis tools
// discover it, read and write its features by name from its description and
// stream from it (also through 5 % packet loss with aravis' resend), and
// tshark's GVCP and GVSP dissectors decode the exchange without a malformed
// packet. The tools run on the host side of the namespace pair, always with the
// camera's address.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "camera_fixture.h"

namespace tavric::testing {
namespace {

using tavric::camemu::EmulatorConfig;
using tavric::camemu::StreamFaults;

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command with a deadline; returns its exit status and output
// (standard error included unless with_stderr is false).
int RunTool(const std::string& command, std::string* output, int timeout_s = 60, bool with_stderr = true) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("camemu-out-" + std::to_string(getpid()) + "-" + std::to_string(rand()));
    const std::string line = "timeout " + std::to_string(timeout_s) + " " + command + " >" + file.string() +
                             (with_stderr ? " 2>&1" : " 2>/dev/null");
    int rc = std::system(line.c_str());
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    *output = ss.str();
    std::filesystem::remove(file);
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

// The "name = value" counters that arv-camera-test prints at its end.
std::map<std::string, long> Counters(const std::string& text) {
    std::map<std::string, long> out;
    std::regex re(R"((n_[a-z_]+)\s*=\s*(\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out[(*it)[1]] = std::stol((*it)[2]);
    return out;
}

class AravisPeer : public CameraTest {
protected:
    void SetUp() override {
        if (!HaveTool("arv-tool-0.8") || !HaveTool("arv-camera-test-0.8")) GTEST_SKIP() << "aravis tools missing";
    }
    std::string Address() const { return pair_->CameraAddress(); }
    // About 150 frames: 40 frames/s for 4 s (the first second includes set-up);
    // small frames keep the run light on a busy machine.
    // A generous frame retention keeps a frame waiting for its resent packets on
    // a busy test machine.
    std::map<std::string, long> Stream(std::string* out) {
        std::ostringstream cmd;
        cmd << "arv-camera-test-0.8 -n " << Address() << " -w 320 -h 240 -f 40 --duration=4 -m 1000";
        RunTool(cmd.str(), out, 60);
        return Counters(*out);
    }
};

TEST_F(AravisPeer, DiscoversAndDrivesFeaturesByName) {
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped description" : "plain description");
        EmulatorConfig cfg;
        cfg.serial = "ARV-1";
        cfg.zipped_xml = zipped;
        TearDown();
        START_CAMERA(cfg);
        std::string out;
        ASSERT_EQ(RunTool("arv-tool-0.8 -a " + Address(), &out), 0) << out;
        EXPECT_NE(out.find(Address()), std::string::npos) << out;
        ASSERT_EQ(RunTool("arv-tool-0.8 -a " + Address() +
                              " control DeviceSerialNumber DeviceModelName SensorWidth PhysicalPixelSize",
                          &out),
                  0)
            << out;
        EXPECT_NE(out.find("DeviceSerialNumber = ARV-1"), std::string::npos) << out;
        EXPECT_NE(out.find("DeviceModelName = Emulated GigE Camera"), std::string::npos) << out;
        EXPECT_NE(out.find("SensorWidth = 1280"), std::string::npos) << out;
        ASSERT_EQ(RunTool("arv-tool-0.8 -a " + Address() +
                              " control Width=640 OffsetX=32 PixelFormat=Mono12 ExposureTime=2500"
                              " LineSelector=Line4 VoltageExternalEnable=true DeviceUserID=bench",
                          &out),
                  0)
            << out;
        int64_t i = 0;
        double d = 0;
        std::string e;
        ASSERT_TRUE(cam_->FeatureInt("Width", &i));
        EXPECT_EQ(i, 640);
        ASSERT_TRUE(cam_->FeatureInt("OffsetX", &i));
        EXPECT_EQ(i, 32);
        ASSERT_TRUE(cam_->FeatureEnum("PixelFormat", &e));
        EXPECT_EQ(e, "Mono12");
        ASSERT_TRUE(cam_->FeatureFloat("ExposureTime", &d));
        EXPECT_DOUBLE_EQ(d, 2500);
        ASSERT_TRUE(cam_->FeatureInt("VoltageExternalEnable", &i));
        EXPECT_EQ(i, 1);
        ASSERT_EQ(RunTool("arv-tool-0.8 -a " + Address() + " control DeviceUserID Width", &out), 0) << out;
        EXPECT_NE(out.find("DeviceUserID = bench"), std::string::npos) << out;
        EXPECT_NE(out.find("Width = 640"), std::string::npos) << out;
        ASSERT_EQ(RunTool("arv-tool-0.8 -a " + Address() + " genicam", &out), 0);
        EXPECT_NE(out.find(cam_->Xml().substr(0, 400)), std::string::npos);
    }
}

TEST_F(AravisPeer, Streams100FramesWithoutFailure) {
    START_CAMERA();
    std::string out;
    auto n = Stream(&out);
    EXPECT_GE(n["n_completed_buffers"], 100) << out;
    EXPECT_EQ(n["n_failures"], 0) << out;
    EXPECT_EQ(n["n_missing_packets"], 0) << out;
    EXPECT_GE(cam_->Stats().frames_sent, 100u);
}

// 5 % loss with aravis' resend: every frame arrives complete, and the capture of
// the exchange decodes with no malformed GVCP or GVSP packet.
TEST_F(AravisPeer, FivePercentLossIsRepairedByResendAndDissectsCleanly) {
    START_CAMERA();
    StreamFaults f;
    f.loss_ratio = 0.05;
    cam_->SetStreamFaults(f);

    const bool tshark = HaveTool("tshark");
    const auto dir = std::filesystem::temp_directory_path() / ("camemu-cap-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string capture = (dir / "gev.pcapng").string(), log = (dir / "tshark.log").string();
    pid_t pid = -1;
    if (tshark) {
        pid = fork();
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execlp("tshark", "tshark", "-i", pair_->HostInterface().c_str(), "-w", capture.c_str(), "-a", "duration:40",
                   "-q", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait (bounded) until tshark reports that it captures.
        bool capturing = false;
        for (auto end = Clock::now() + Ms(30000); !capturing && Clock::now() < end;) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            capturing = text.find("Capturing on") != std::string::npos;
            if (!capturing) std::this_thread::sleep_for(Ms(50));
        }
        ASSERT_TRUE(capturing) << "tshark did not start";
    }

    std::string out;
    auto n = Stream(&out);
    EXPECT_GE(n["n_completed_buffers"], 100) << out;
    EXPECT_EQ(n["n_failures"], 0) << out;
    EXPECT_GT(n["n_resent_packets"], 0) << out;
    EXPECT_GT(cam_->Stats().packets_resent, 0u);

    if (tshark) {
        kill(pid, SIGINT);
        int status = 0;
        for (auto end = Clock::now() + Ms(10000); waitpid(pid, &status, WNOHANG) == 0;) {
            if (Clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(Ms(50));
        }
        const std::string port = std::to_string(cam_->ReadRegister(kRegScsp));
        auto read = [&](const std::string& args) {
            return "tshark -r " + capture + " -d udp.port==" + port + ",gvsp " + args;
        };
        std::string text;
        ASSERT_EQ(RunTool(read("-Y _ws.malformed"), &text, 60, false), 0) << text;
        EXPECT_EQ(text, "") << "malformed packets:\n" << text.substr(0, 2000);
        ASSERT_EQ(RunTool(read("-Y gvcp -T fields -e gvcp.cmd.command 2>/dev/null") + " | sort | uniq -c", &text), 0);
        EXPECT_NE(text.find("0x0080"), std::string::npos) << text;  // READREG
        EXPECT_NE(text.find("0x0040"), std::string::npos) << text;  // PACKETRESEND
        ASSERT_EQ(RunTool(read("-Y gvsp.format==1 -T fields -e frame.number 2>/dev/null") + " | wc -l", &text), 0);
        EXPECT_GE(std::stol(text), 100) << "GVSP leaders decoded";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavric::testing
