// Node maps of the producer's own modules: the URL grammar, the description read
// from the module or a file, and the map connected under the declared port name.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <GenApi/INodeMap.h>
#include <GenApi/Pointer.h>

#include <stdexcept>

#include "sdk/foundation/NodeMapUtility.h"
#include "sdk/foundation/Port.h"
#include "sdk/foundation/TLInterface.h"
#include "sdk/foundation/TLSystem.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace GenTL;
using tavric::testing::FakeProducer;

// Checks the way from a module's URL to a connected node map. The ParseUrl tests work on strings
// alone, while the NodeMapOfModule tests run Pellix::CreateNodeMap against a fake producer with
// one opened interface. CreateNodeMap queries the URL, parses it, takes the description from the
// module's registers or a file, and connects the map to the port named after the module kind.
// Tests steer it by changing the fake's URL, description or failures beforehand.
TEST(ParseUrl, Grammar) {
    struct Case {
        const char* url;
        bool local;
        const char* file;
        uint64_t address;
        int64_t length;
        const char* query;
        const char* kind;
    };
    // Address and length are hexadecimal with or without 0x, so 1A and 0x1a are both 26; leading
    // blanks and trailing letters such as "zz" are tolerated. The prefix "local:" is
    // case-sensitive: "Local:x.xml;F0F00000;100" counts as a file whose name keeps the semicolons.
    // The kind comes from a word in the file name, and if GenTLSystem and GenTLDevice both occur,
    // the result is "TL".
    const Case cases[] = {
        {"local:SFNC_GenTLInterface_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;7AD5?SchemaVersion=1.0.0", true,
         "SFNC_GenTLInterface_Reference_Version_1_0_0_Schema_1_1.xml", 0xF0F00000, 0x7AD5, "SchemaVersion=1.0.0",
         "Interface"},
        {"local:SFNC_GenTLInterface_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;7AD5", true,
         "SFNC_GenTLInterface_Reference_Version_1_0_0_Schema_1_1.xml", 0xF0F00000, 0x7AD5, "", "Interface"},
        {"local:a.xml;10;0x1a", true, "a.xml", 0x10, 26, "", ""},
        {"local:a.xml;10;1A", true, "a.xml", 0x10, 26, "", ""},
        {"local:a.xml;10;1Azz", true, "a.xml", 0x10, 26, "", ""},
        {"local:a.xml;0X10; 1a?x", true, "a.xml", 0x10, 26, "x", ""},
        {"Local:x.xml;F0F00000;100", false, "x.xml;F0F00000;100", 0, 0, "", ""},
        {"LOCAL:x.xml;F0F00000;100", false, "x.xml;F0F00000;100", 0, 0, "", ""},
        {"file:///C:/descriptions/SFNC_GenTLDataStream_x.xml", false, "///C:/descriptions/SFNC_GenTLDataStream_x.xml",
         0, 0, "", "Stream"},
        {"file:GenTLSystem_GenTLDevice.xml?q", false, "GenTLSystem_GenTLDevice.xml", 0, 0, "q", "TL"},
        {"plain_GenTLDevice.xml", false, "plain_GenTLDevice.xml", 0, 0, "", "Device"},
        {"local", false, "local", 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Pellix::ParsedUrl p = Pellix::ParseUrl(c.url);
        EXPECT_EQ(p.local, c.local);
        EXPECT_EQ(p.fileName, c.file);
        EXPECT_EQ(p.address, c.address);
        EXPECT_EQ(p.length, c.length);
        EXPECT_EQ(p.query, c.query);
        EXPECT_EQ(p.kind, c.kind);
    }
    EXPECT_EQ(Pellix::MakePortName("Interface"), "InterfacePort");
    // An unknown kind is empty and leaves just the common ending.
    EXPECT_EQ(Pellix::MakePortName(""), "Port");
}

TEST(ParseUrl, BadNumbersFailAsTheStandardConversions) {
    EXPECT_THROW(Pellix::ParseUrl("local:x.xml;F0F00000"), std::invalid_argument);  // no length piece
    EXPECT_THROW(Pellix::ParseUrl("local:x.xml;zz;100"), std::invalid_argument);    // address
    // 80000000 is one above the largest length accepted, which the last check of this test
    // converts successfully.
    EXPECT_THROW(Pellix::ParseUrl("local:x.xml;0;80000000"), std::out_of_range);    // length over 7FFFFFFF
    EXPECT_THROW(Pellix::ParseUrl("local:x.xml;10000000000000000;1"), std::out_of_range);
    // A minus sign is accepted by the conversion itself, so a negative length has to be refused
    // later, by CreateNodeMap.
    EXPECT_EQ(Pellix::HexToInt64("-10"), -16);
    EXPECT_EQ(Pellix::HexToInt(" +0x7fffffff"), 0x7FFFFFFF);
}

// Opens library, system, interface and port in that order, because each step needs the one before
// it, and takes them down in reverse.
class NodeMapOfModule : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.AddInterface("eth0", 1, 2, 3);
        // The two bytes form the register behind InterfaceValue: 0x34 at the lower address and
        // 0x12 above it read as 0x1234, low byte first.
        fake_.Module(FakeProducer::Kind::Interface).memory = {{0x1000, 0x34}, {0x1001, 0x12}};
        ASSERT_EQ(fake_.Api().GCInitLib(), 0);
        ASSERT_EQ(system_.TLOpen(), 0);
        IF_HANDLE h = nullptr;
        ASSERT_EQ(system_.TLOpenInterface("eth0", &h), 0);
        iface_ = std::make_unique<Pellix::TLInterface>(h);
        // The port is built on a plain pointer to the interface, so iface_ has to outlive it;
        // TearDown drops the port first.
        port_ = std::make_unique<Pellix::Port>(iface_.get());
    }
    void TearDown() override {
        port_.reset();
        iface_->IFClose();
        system_.TLClose();
        fake_.Api().GCCloseLib();
    }
    void SetUrl(const std::string& url) { fake_.Module(FakeProducer::Kind::Interface).url = url; }
    // Tells from the fake's call record whether a register read has happened since the record was
    // last cleared.
    bool ReadTheDescription() {
        for (const auto& c : fake_.Calls())
            if (c == "GCReadPort") return true;
        return false;
    }

    FakeProducer fake_;
    Pellix::TLSystem system_;
    std::unique_ptr<Pellix::TLInterface> iface_;
    std::unique_ptr<Pellix::Port> port_;
};

TEST_F(NodeMapOfModule, BuildsFromTheModulesRegistersAndConnectsItsPort) {
    Pellix::OwnedNodeMap map = Pellix::CreateNodeMap(iface_.get(), port_.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetDeviceName(), "Device");
    GenApi::CIntegerPtr value = map->GetNode("InterfaceValue");
    ASSERT_TRUE(value.IsValid());
    // The value comes from the fake's memory, so it is right only if the map is really connected
    // to the port.
    EXPECT_EQ(value->GetValue(), 0x1234);
}

// A description whose port is not the one the module's kind names cannot be read
// through that port: the map is refused (and released), not handed back unconnected.
TEST_F(NodeMapOfModule, ADescriptionWithoutTheModulesPortIsAnError) {
    tavric::testing::ScopedWorkDir dir;
    std::string xml = fake_.Module(FakeProducer::Kind::Interface).xml;
    // Both names have 13 characters, so the replacement shifts nothing, and as the new name does
    // not contain the old one, each search moves on to the next occurrence.
    for (size_t at = xml.find("InterfacePort"); at != std::string::npos; at = xml.find("InterfacePort", at))
        xml.replace(at, 13, "OtherPortName");
    tavric::testing::WriteFile("SFNC_GenTLInterface_other.xml", xml);
    // The file name still contains GenTLInterface, so the kind is Interface and InterfacePort is
    // the port looked for.
    SetUrl("file:SFNC_GenTLInterface_other.xml?SchemaVersion=1.0.0");
    try {
        (void)Pellix::CreateNodeMap(iface_.get(), port_.get());
        FAIL() << "no error";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(),
                     "RuntimeException: Unable to connect the node map to its port InterfacePort (NodeMapUtility, "
                     "Pellix::CreateNodeMap)");
    }
}

TEST_F(NodeMapOfModule, FromAFileOrNullWhenItCannotBeOpened) {
    tavric::testing::ScopedWorkDir dir;
    tavric::testing::WriteFile("SFNC_GenTLInterface_file.xml", fake_.Module(FakeProducer::Kind::Interface).xml);
    SetUrl("file:SFNC_GenTLInterface_file.xml?SchemaVersion=1.0.0");
    Pellix::OwnedNodeMap map = Pellix::CreateNodeMap(iface_.get(), port_.get());
    ASSERT_NE(map, nullptr);
    // Only the description comes from the file; the value is still read through the module's port.
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("InterfaceValue"))->GetValue(), 0x1234);
    SetUrl("file:///no/such/SFNC_GenTLDataStream_x.xml");
    // A file that cannot be opened gives a null map, not an exception, so callers have to test the
    // result.
    EXPECT_EQ(Pellix::CreateNodeMap(iface_.get(), port_.get()), nullptr);
}

TEST_F(NodeMapOfModule, AFailedUrlQueryGivesTheShortForm) {
    fake_.Fail("GCGetPortURL", GC_ERR_BUFFER_TOO_SMALL, "small");
    try {
        Pellix::CreateNodeMap(iface_.get(), port_.get());
        FAIL();
    } catch (const GenICam::InvalidArgumentException& e) {
        // The text is the short form: the stack text "small" does not show.
        EXPECT_STREQ(e.GetDescription(),
                     "InvalidArgumentException (GC_ERR_BUFFER_TOO_SMALL): Unable to get port URL (NodeMapUtility, "
                     "`anonymous-namespace'::GetUrl)");
    }
}

TEST_F(NodeMapOfModule, BadLocalUrlsFailBeforeAnyRegisterIsRead) {
    // In turn: no length piece, an address that is not hexadecimal, and a negative length.
    for (const char* url : {"local:x.xml;F0F00000", "local:x.xml;zz;100", "local:x.xml;F0F00000;-10"}) {
        SCOPED_TRACE(url);
        SetUrl(url);
        // Forgets the calls of earlier rounds, so that the check below sees only this URL.
        fake_.ClearCalls();
        EXPECT_ANY_THROW(Pellix::CreateNodeMap(iface_.get(), port_.get()));
        EXPECT_FALSE(ReadTheDescription());
    }
    SetUrl("local:x.xml;F0F00000;-10");
    // "-10" converts without error, to -16; it is the negative length that is refused, as out of
    // range.
    EXPECT_THROW(Pellix::CreateNodeMap(iface_.get(), port_.get()), std::out_of_range);
}

// A failed read of the description is reported, not handed to the factory.
TEST_F(NodeMapOfModule, AFailedDescriptionReadIsReported) {
    fake_.Fail("GCReadPort", GC_ERR_IO, "link down");
    try {
        Pellix::CreateNodeMap(iface_.get(), port_.get());
        FAIL();
    } catch (const GenICam::RuntimeException& e) {
        const std::string m = e.GetDescription();
        // A failed read uses the full form, with the GenTL call and the producer's error stack.
        EXPECT_NE(m.find("(NodeMapUtility, Pellix::CreateNodeMap; GenTL::GCReadPort); Error Stack:"), std::string::npos)
            << m;
        EXPECT_NE(m.find("link down"), std::string::npos);
    }
}

TEST_F(NodeMapOfModule, ARejectedDescriptionPassesGenApisException) {
    fake_.Module(FakeProducer::Kind::Interface).xml = "<not a description";
    // Only the common base class is required, since the choice of the exact class is left to
    // GenApi.
    EXPECT_THROW(Pellix::CreateNodeMap(iface_.get(), port_.get()), GenICam::GenericException);
}

}  // namespace
