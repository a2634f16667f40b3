// End to end: the document a module serves through the scheme is well-formed XML
// (xmllint) and a GenApi node map built from it works over the module's ReadPort
// and WritePort, as the SDK's node maps of the producer's modules do.

#include <gtest/gtest.h>

#include <GenApi/GenApi.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_module.h"

using namespace GenApi;
using tavric::testing::SchemeModule;

namespace {

// GenApi's port over a module's ReadPort/WritePort; a failed call becomes the
// exception GenApi expects of a port.
class ModulePort : public IPort {
public:
    explicit ModulePort(GenTL::IBaseModule& module) : module_(module) {}
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        const GenTL::GC_ERROR rc = module_.ReadPort(static_cast<uint64_t>(address), buffer, &size);
        if (rc != 0)
            throw GenICam::AccessException(("ReadPort failed: " + std::to_string(rc)).c_str(), __FILE__, __LINE__);
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        lastWrite = module_.WritePort(static_cast<uint64_t>(address), buffer, &size);
        if (lastWrite != 0)
            throw GenICam::AccessException(("WritePort failed: " + std::to_string(lastWrite)).c_str(), __FILE__,
                                           __LINE__);
    }
    GenTL::GC_ERROR lastWrite = 0;

private:
    GenTL::IBaseModule& module_;
};

// The document exactly as a consumer reads it: URL first, then 0xF0F00000 with the
// URL's length.
std::string ReadServedDocument(GenTL::IBaseModule& m) {
    size_t size = 0;
    EXPECT_EQ(m.GetPortURL(nullptr, &size), 0);
    std::string url(size, '\0');
    EXPECT_EQ(m.GetPortURL(url.data(), &size), 0);
    const size_t at = url.find(";F0F00000;") + 10;
    const size_t length = std::strtoull(url.c_str() + at, nullptr, 16);
    std::string doc(length, '\0');
    size = length;
    EXPECT_EQ(m.ReadPort(GenTL::kModuleDocumentAddress, doc.data(), &size), 0);
    return doc;
}

TEST(ServedDocument, PassesXmllint) {
    SchemeModule m;
    const std::string doc = ReadServedDocument(static_cast<tavric::testing::ITestModule&>(m));
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("gentl_served_document_" + std::to_string(::getpid()) + ".xml");
    { std::ofstream(file, std::ios::binary) << doc; }
    const std::string command = "xmllint --noout '" + file.string() + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char chunk[256];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, p)) output.append(chunk, n);
    const int status = ::pclose(p);
    std::filesystem::remove(file);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 127) << "xmllint is not installed (libxml2-utils)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

TEST(ServedDocument, NodeMapReadsAndWritesThroughTheModulePort) {
    SchemeModule m;
    const std::string doc = ReadServedDocument(static_cast<tavric::testing::ITestModule&>(m));
    CNodeMapFactory factory(ContentType_Auto, doc.data(), doc.size());
    INodeMap* map = factory.CreateNodeMap("Device", true);
    ASSERT_NE(map, nullptr);
    ModulePort port(static_cast<tavric::testing::ITestModule&>(m));
    ASSERT_TRUE(map->Connect(&port, "TestPort"));

    CIntegerPtr answered = map->GetNode("TestAnswered");
    CIntegerPtr field = map->GetNode("TestField");
    CStringPtr name = map->GetNode("TestName");
    CIntegerPtr locked = map->GetNode("TestLocked");
    CCommandPtr trigger = map->GetNode("TestTrigger");
    ASSERT_TRUE(answered.IsValid() && field.IsValid() && name.IsValid() && locked.IsValid() && trigger.IsValid());

    // An 8-byte register answered with 4 bytes reads right into GenApi's zeroed buffer.
    EXPECT_EQ(answered->GetValue(), 0x11223344);
    m.answered = -7;  // the answer is 4 bytes: GenApi sees the zero-extended value
    EXPECT_EQ(answered->GetValue(), 0xFFFFFFF9);

    field->SetValue(0xCAFE);
    EXPECT_EQ(m.field.load(), 0xCAFEu);
    m.field = 0x1234;
    EXPECT_EQ(field->GetValue(), 0x1234);

    m.name = std::string(511, 'n');
    EXPECT_EQ(name->GetValue().str(), m.name) << "a 512-byte string register";

    EXPECT_EQ(locked->GetValue(), -5);
    EXPECT_THROW(locked->SetValue(3), GenICam::GenericException);
    EXPECT_EQ(port.lastWrite, GenTL::GC_ERR_ACCESS_DENIED);

    trigger->Execute();
    EXPECT_EQ(m.triggers.load(), 1);

    // The document declares TestName read-only: GenApi refuses before the port.
    EXPECT_FALSE(IsWritable(name));
    dynamic_cast<IDestroy*>(map)->Destroy();
}

}  // namespace
