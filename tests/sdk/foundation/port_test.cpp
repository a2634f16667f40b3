// The GenApi port over a producer module: reads and writes reach the module's
// registers; a failure carries the producer's error text twice.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <cstring>

#include "sdk/foundation/Port.h"
#include "sdk/foundation/TLInterface.h"
#include "sdk/foundation/TLSystem.h"
#include "tests/sdk/support/fake_producer.h"

namespace {

using namespace GenTL;
using tavric::testing::FakeProducer;

// Reads and writes go from a Port through an interface wrapper into a scripted producer, whose
// registers and failures the tests set. SetUp builds the chain from the bottom up: library,
// system, interface, then the port on top; TearDown takes it down in the opposite order. The
// failure tests compare the exception text, which joins the exception type, the producer's code,
// the failing call and the producer's own error text.
class PortOverModule : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.AddInterface("eth0", 1, 2, 3);
        auto& m = fake_.Module(FakeProducer::Kind::Interface);
        m.memory = {{0x1000, 0x2A}, {0x1001, 0x01}};
        // The read-only range ends at 0x1003, so a four-byte write at 0x1000 is refused while the
        // one at 0x1004 goes through.
        m.readOnly = {0x1000, 0x1001, 0x1002, 0x1003};
        ASSERT_EQ(fake_.Api().GCInitLib(), 0);
        ASSERT_EQ(system_.TLOpen(), 0);
        IF_HANDLE h = nullptr;
        ASSERT_EQ(system_.TLOpenInterface("eth0", &h), 0);
        iface_ = std::make_unique<Pellix::TLInterface>(h);
        port_ = std::make_unique<Pellix::Port>(iface_.get());
    }
    void TearDown() override {
        // The port was built on the raw pointer from iface_, so it goes first. The closes are
        // explicit because deleting a wrapper closes nothing.
        port_.reset();
        iface_->IFClose();
        system_.TLClose();
        fake_.Api().GCCloseLib();
    }

    std::string ReadFailure(int64_t length = 4) {
        uint8_t buffer[8];
        try {
            port_->Read(buffer, 0x1000, length);
        } catch (const GenICam::GenericException& e) {
            return e.GetDescription();
        }
        // This text matches no expected message, so a read that wrongly succeeds fails the test
        // with a readable value.
        return "(nothing thrown)";
    }

    FakeProducer fake_;
    Pellix::TLSystem system_;
    std::unique_ptr<Pellix::TLInterface> iface_;
    std::unique_ptr<Pellix::Port> port_;
};

TEST_F(PortOverModule, ReadsAndWritesTheModulesRegisters) {
    uint8_t buffer[4] = {};
    port_->Read(buffer, 0x1000, 4);
    EXPECT_EQ(buffer[0], 0x2A);
    EXPECT_EQ(buffer[1], 0x01);
    const uint8_t value[4] = {9, 8, 7, 6};
    port_->Write(value, 0x1004, 4);
    port_->Read(buffer, 0x1004, 4);
    EXPECT_EQ(std::memcmp(buffer, value, 4), 0);
    // A zero length goes to the producer, which decides.
    fake_.ClearCalls();
    port_->Read(buffer, 0x1004, 0);
    EXPECT_EQ(fake_.Calls(), std::vector<std::string>{"GCReadPort"});
    EXPECT_EQ(port_->GetAccessMode(), GenApi::RW);
}

TEST_F(PortOverModule, AFailedReadShowsTheErrorStackTwice) {
    fake_.Fail("GCReadPort", GC_ERR_TIMEOUT, "no answer");
    const std::string m = ReadFailure();
    const std::string text = "Error Stack:\n  -1011 GenTL::GC_ERR_TIMEOUT(-1011) :\n      GenTL::GCReadPort():";
    ASSERT_EQ(m.rfind("TimeoutException (GC_ERR_TIMEOUT): Unable to read port: " + text, 0), 0u) << m;
    // The second copy follows the note in brackets that names the class, the method and the
    // producer call.
    const size_t second = m.find(" (Port, Pellix::Port::Read; GenTL::GCReadPort); " + text);
    EXPECT_NE(second, std::string::npos) << m;
    // The same stack both times: the error was fetched once.
    const std::string inner =
        m.substr(std::strlen("TimeoutException (GC_ERR_TIMEOUT): Unable to read port: "),
                 second - std::strlen("TimeoutException (GC_ERR_TIMEOUT): Unable to read port: "));
    // inner is everything between the fixed prefix and that note; the message has to end in the
    // very same characters.
    EXPECT_EQ(m.substr(m.size() - inner.size()), inner);
}

TEST_F(PortOverModule, AnOverlongErrorTextGivesTheFallbackTwice) {
    fake_.Fail("GCReadPort", GC_ERR_IO, std::string(3000, 'z'));
    EXPECT_EQ(ReadFailure(),
              "RuntimeException (GC_ERR_IO): Unable to read port: Unable to get error from GenTL layer. (Port, "
              "Pellix::Port::Read; GenTL::GCReadPort); Unable to get error from GenTL layer.");
}

TEST_F(PortOverModule, AWriteTheModuleRefusesFailsWithItsCode) {
    const uint8_t value[4] = {};
    try {
        port_->Write(value, 0x1000, 4);
        // Reached only when Write returns; an exception of another type is not caught here and
        // fails the test as well.
        FAIL() << "no exception";
    } catch (const GenICam::AccessException& e) {
        const std::string m = e.GetDescription();
        EXPECT_EQ(m.rfind("AccessException (GC_ERR_ACCESS_DENIED): Unable to write port: Error Stack:", 0), 0u) << m;
        EXPECT_NE(m.find("(Port, Pellix::Port::Write; GenTL::GCWritePort); Error Stack:"), std::string::npos);
    }
}

}  // namespace
