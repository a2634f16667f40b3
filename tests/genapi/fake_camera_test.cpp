// Node maps from the description that Debian's fake GigE Vision camera serves.
// The camera runs in a network namespace of the test's own; the description is
// fetched with arv-tool from the host side of the pair.

#include "MemoryPort.h"
#include "netns/netns_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace GenApi;
using tavric::testing::MemoryPort;
using tavric::testing::NodeMapHolder;

namespace {

bool HaveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Starts the fake camera in the camera namespace and fetches its description.
std::string FetchFakeCameraXml(std::string* why) {
    if (!HaveProgram("arv-fake-gv-camera-0.8") || !HaveProgram("arv-tool-0.8")) {
        *why = "aravis tools not installed";
        return {};
    }
    auto pair = tavric::testing::NetnsPair::Create(why);
    if (!pair) return {};
    std::string pidFile = "/tmp/genapi_fake_camera_" + std::to_string(getpid()) + ".pid";
    pair->RunCommandInCamera("sh -c 'arv-fake-gv-camera-0.8 -i " + pair->CameraAddress() +
                             " >/dev/null 2>&1 & echo $! > " + pidFile + "'");
    std::string xml;
    // The camera needs a moment to bind; each try is bounded by timeout(1).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        xml = Run("timeout 5 arv-tool-0.8 -a " + pair->CameraAddress() + " genicam 2>/dev/null");
        if (xml.find("<RegisterDescription") != std::string::npos) break;
        xml.clear();
    }
    std::ifstream pidIn(pidFile);
    pid_t pid = 0;
    if (pidIn >> pid && pid > 0) kill(pid, SIGTERM);
    std::remove(pidFile.c_str());
    if (xml.empty()) *why = "fake camera gave no description";
    return xml;
}

TEST(FakeCameraDescription, BuildsAndComputesThroughAnInMemoryPort) {
    std::string why;
    std::string xml = FetchFakeCameraXml(&why);
    if (xml.empty()) GTEST_SKIP() << why;
    // arv-tool prints the description; drop anything before the XML declaration.
    size_t start = xml.find("<?xml");
    if (start != std::string::npos) xml = xml.substr(start);

    NodeMapHolder map(xml);
    for (const char* name : {"Root", "Width", "Height", "PixelFormat", "PayloadSize", "AcquisitionStart",
                             "AcquisitionFrameRate", "TriggerSelector", "TestStringReg", "StructEntry_16_31"})
        EXPECT_NE(map->GetNode(name), nullptr) << name;
    EXPECT_EQ(map->GetNode("PayloadSize")->GetPrincipalInterfaceType(), intfIInteger);
    EXPECT_EQ(map->GetNode("PixelFormat")->GetPrincipalInterfaceType(), intfIEnumeration);

    MemoryPort port(1 << 16);
    ASSERT_TRUE(map->Connect(&port, "Device"));
    CIntegerPtr(map->GetNode("WidthRegister"))->SetValue(640, false);
    CIntegerPtr(map->GetNode("HeightRegister"))->SetValue(480, false);
    CEnumerationPtr(map->GetNode("PixelFormat"))->FromString("Mono16");
    EXPECT_EQ(CIntegerPtr(map->GetNode("Width"))->GetValue(), 640);
    EXPECT_EQ(CIntegerPtr(map->GetNode("PayloadSize"))->GetValue(), 640 * 480 * 2);

    // Every value node reads without crashing; failures are GenICam exceptions.
    NodeList_t nodes;
    map->GetNodes(nodes);
    int read = 0;
    for (INode* n : nodes) {
        CValuePtr v = n;
        if (!v.IsValid() || !IsReadable(n)) continue;
        try {
            v->ToString();
            ++read;
        } catch (const GenICam::GenericException&) {
        }
    }
    EXPECT_GT(read, 30);
}

}  // namespace
