// The node helpers over a fixture with one node per type and access mode: values
// or exact messages, the bad_any_cast pairings, registers, commands and the enum
// text classes.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <GenApi/NodeMapFactory.h>
#include <GenApi/Pointer.h>
#include <Pellix/EIncModeClass.h>
#include <Pellix/EInterfaceTypeClass.h>
#include <Pellix/GenApiCustom.h>

#include <boost/any.hpp>

#include <functional>
#include <memory>

#include "memory_port.h"

namespace {

using GenICam::gcstring;

// Calls the typed node helpers on a map built from an XML fixture whose registers live in a memory
// port that counts its reads and writes. Outcome turns what a call throws into one string, so that
// a table can compare exact classes and messages. The tests go from fitting types through refused
// calls to commands and raw registers, and look at the port's bytes and counters to see what
// really got through. Map and port are new for each test, so written values do not carry over. The
// enum text classes need neither.
class NodeHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, gcstring(SDK_TEST_DATA "/node_helpers.xml"));
        map_ = factory.CreateNodeMap("Device");
        ASSERT_TRUE(map_->Connect(&port_, "Device"));
    }
    // The map is destroyed here while port_, a member, still exists, so the map never holds a
    // dangling port.
    void TearDown() override { dynamic_cast<GenApi::IDestroy*>(map_)->Destroy(); }

    GenApi::INodeMap* map_ = nullptr;
    tavric::testing::MemoryPort port_;
};

// "<class>|<message>" of what fn throws; "bad_any_cast" for boost's cast failure.
std::string Outcome(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const GenICam::GenericException& e) {
        // The description itself begins with the class name, so the name appears twice, as in
        // "RuntimeException|RuntimeException: Node Nothing not implemented".
        return std::string(e.GetExceptionType()) + "|" + e.GetDescription();
    } catch (const boost::bad_any_cast& e) {
        // Boost's cast failure is not a GenICam exception and needs its own handler. Exceptions of
        // other kinds pass through and fail the test.
        return std::string("bad_any_cast|") + e.what();
    }
    return "ok";
}

TEST_F(NodeHelpers, ValuesOfEveryFittingType) {
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(map_, "Width"), 640);
    EXPECT_EQ(Pellix::GetNodeMin<int64_t>(map_, "Width"), 16);
    EXPECT_EQ(Pellix::GetNodeMax<int64_t>(map_, "Width"), 1024);
    EXPECT_EQ(Pellix::GetNodeInc<int64_t>(map_, "Width"), 8);
    EXPECT_DOUBLE_EQ(Pellix::GetNodeValue<double>(map_, "ExposureTime"), 1.5);
    EXPECT_DOUBLE_EQ(Pellix::GetNodeMin<double>(map_, "ExposureTime"), 0.5);
    EXPECT_DOUBLE_EQ(Pellix::GetNodeMax<double>(map_, "ExposureTime"), 100);
    // ExposureTime has an increment of its own, while Gain has none; the table of refused calls
    // relies on this difference.
    EXPECT_DOUBLE_EQ(Pellix::GetNodeInc<double>(map_, "ExposureTime"), 0.25);
    EXPECT_TRUE(Pellix::GetNodeValue<bool>(map_, "PtpEnable"));
    EXPECT_FALSE(Pellix::GetNodeValue<bool>(map_, "PtpDisabled"));
    EXPECT_EQ(Pellix::GetNodeValue<gcstring>(map_, "DeviceUserID"), "bench");
    // An enumeration is read as the text of its current entry, not as a number.
    EXPECT_EQ(Pellix::GetNodeValue<gcstring>(map_, "PixelFormat"), "Mono8");

    // The new value must fit the limits and the step read above: 16 + 38 * 8 = 320.
    Pellix::SetNodeValue<int64_t>(map_, "Width", 320);
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(map_, "Width"), 320);
    // Also on the grid: 0.5 + 8 * 0.25 = 2.5.
    Pellix::SetNodeValue<double>(map_, "ExposureTime", 2.5);
    EXPECT_DOUBLE_EQ(Pellix::GetNodeValue<double>(map_, "ExposureTime"), 2.5);
    Pellix::SetNodeValue<bool>(map_, "PtpEnable", false);
    EXPECT_FALSE(Pellix::GetNodeValue<bool>(map_, "PtpEnable"));
    Pellix::SetNodeValue<gcstring>(map_, "DeviceUserID", "lab");
    EXPECT_EQ(Pellix::GetNodeValue<gcstring>(map_, "DeviceUserID"), "lab");
    Pellix::SetNodeValue<gcstring>(map_, "PixelFormat", "Mono12");
    EXPECT_EQ(Pellix::GetNodeValue<gcstring>(map_, "PixelFormat"), "Mono12");
}

TEST_F(NodeHelpers, ChecksAndMismatches) {
    using namespace Pellix;
    GenApi::INodeMap* m = map_;
    // An expected outcome is put together from a class prefix, a message and an origin suffix.
    // With this prefix and the get suffix, "Node name invalid" becomes
    // "InvalidArgumentException|InvalidArgumentException: Node name invalid (GenApiCustom,
    // Pellix::GetNodeValue)".
    const std::string ia = "InvalidArgumentException|InvalidArgumentException: ";
    const std::string rt = "RuntimeException|RuntimeException: ";
    const std::string le = "LogicalErrorException|LogicalErrorException: ";
    // The suffix names the helper that was called, so the rows for limits, increments and
    // ExecuteNode spell out their own.
    const std::string get = " (GenApiCustom, Pellix::GetNodeValue)";
    const std::string set = " (GenApiCustom, Pellix::SetNodeValue)";
    struct Case {
        // Printed when a row fails, since the outcome alone would not tell which call it came
        // from.
        const char* what;
        std::function<void()> call;
        std::string outcome;
    };
    // A wrong type ends in one of two ways, depending on the pairing. Reading PixelFormat as
    // double gives a message that names the right type, but reading it as int64_t gets as far as
    // the cast and fails there. The limit helpers give the cast failure for Width as double and
    // for Gain as int64_t.
    const std::string badCast = "bad_any_cast|boost::bad_any_cast: failed conversion using boost::any_cast";
    // The rows also fix the order of the checks. A null map is reported before an empty name,
    // which the first row passes together. A missing increment is reported before a wrong type:
    // Gain asked for an int64_t increment gives "unsupported increment", while ExposureTime, which
    // has one, gives the cast failure. Entry names are case-sensitive, and the list of valid ones
    // includes an entry that is currently unavailable.
    const Case cases[] = {
        {"null map before the name", [] { GetNodeValue<int64_t>(nullptr, ""); }, ia + "Node map is null" + get},
        {"empty name", [&] { GetNodeValue<int64_t>(m, ""); }, ia + "Node name invalid" + get},
        {"unknown name", [&] { GetNodeValue<int64_t>(m, "Nothing"); }, rt + "Node Nothing not implemented" + get},
        {"not implemented", [&] { GetNodeValue<int64_t>(m, "Integer_NotImplemented"); },
         rt + "Node Integer_NotImplemented not implemented" + get},
        {"not available", [&] { GetNodeMax<int64_t>(m, "Integer_NotAvailable"); },
         rt + "Node Integer_NotAvailable not available (GenApiCustom, Pellix::GetNodeMax)"},
        {"write-only read", [&] { GetNodeValue<int64_t>(m, "IntReg_WriteOnly"); },
         rt + "Node IntReg_WriteOnly not readable" + get},
        {"write-only limit", [&] { GetNodeMin<int64_t>(m, "IntReg_WriteOnly"); },
         rt + "Node IntReg_WriteOnly not readable (GenApiCustom, Pellix::GetNodeMin)"},
        {"read-only write", [&] { SetNodeValue<int64_t>(m, "Integer_ReadOnly", 1); },
         rt + "Node Integer_ReadOnly not writable" + set},
        {"bool of integer", [&] { GetNodeValue<bool>(m, "Width"); },
         ia + "Node Width of type GenApi::IInteger must return type int64_t" + get},
        {"double of enumeration", [&] { GetNodeValue<double>(m, "PixelFormat"); },
         ia + "Node PixelFormat of type GenApi::IEnumeration must return type GenICam::gcstring" + get},
        {"int64 of enumeration", [&] { GetNodeValue<int64_t>(m, "PixelFormat"); }, badCast},
        {"int64 of float", [&] { GetNodeValue<int64_t>(m, "Gain"); },
         ia + "Node Gain of type GenApi::IFloat must return type double" + get},
        {"string of boolean", [&] { GetNodeValue<gcstring>(m, "PtpEnable"); },
         ia + "Node PtpEnable of type GenApi::IBoolean must return type bool" + get},
        {"double min of integer", [&] { GetNodeMin<double>(m, "Width"); }, badCast},
        {"int64 max of float", [&] { GetNodeMax<int64_t>(m, "Gain"); }, badCast},
        {"inc of float without one", [&] { GetNodeInc<double>(m, "Gain"); },
         le + "Node Gain unsupported increment (GenApiCustom, Pellix::GetNodeInc)"},
        {"int64 inc of float without one", [&] { GetNodeInc<int64_t>(m, "Gain"); },
         le + "Node Gain unsupported increment (GenApiCustom, Pellix::GetNodeInc)"},
        {"int64 inc of float with one", [&] { GetNodeInc<int64_t>(m, "ExposureTime"); }, badCast},
        {"limit of a string", [&] { GetNodeMin<int64_t>(m, "DeviceUserID"); },
         le + "Node DeviceUserID unsupported node type (GenApiCustom, Pellix::GetNodeMin)"},
        {"value of a register", [&] { GetNodeValue<gcstring>(m, "Register_16Bytes"); },
         le + "Node Register_16Bytes unsupported node type" + get},
        {"value of a command", [&] { SetNodeValue<int64_t>(m, "TriggerSoftware", 1); },
         le + "Node TriggerSoftware unsupported node type" + set},
        {"int64 set of enumeration", [&] { SetNodeValue<int64_t>(m, "PixelFormat", 1); },
         ia + "Node PixelFormat of type GenApi::IEnumeration must set type GenICam::gcstring" + set},
        {"double set of integer", [&] { SetNodeValue<double>(m, "Width", 1.0); },
         ia + "Node Width of type GenApi::IInteger must set type int64_t" + set},
        {"unknown entry", [&] { SetNodeValue<gcstring>(m, "PixelFormat", "Mono99"); },
         le + "'Mono99' is invalid EnumEntry. PixelFormat valid EnumEntries are:\nMono8\nMono12\nMono16Unavailable\n"
              " (GenApiCustom, Pellix::_throwLogicExceptionIfNotValidEnumEntry)"},
        {"entry in another case", [&] { SetNodeValue<gcstring>(m, "PixelFormat", "mono8"); },
         le + "'mono8' is invalid EnumEntry. PixelFormat valid EnumEntries are:\nMono8\nMono12\nMono16Unavailable\n"
              " (GenApiCustom, Pellix::_throwLogicExceptionIfNotValidEnumEntry)"},
        {"execute a read-only command", [&] { ExecuteNode(m, "Command_ReadOnly"); },
         rt + "Node Command_ReadOnly not writable (GenApiCustom, Pellix::ExecuteNode)"},
        {"execute an integer", [&] { ExecuteNode(m, "Width"); },
         le + "Node Width unsupported node type (GenApiCustom, Pellix::ExecuteNode)"},
    };
    // A failed row does not stop the loop, so one run shows all mismatches. The lambdas refer to
    // locals of this test and must be called before it returns.
    for (const Case& c : cases) EXPECT_EQ(Outcome(c.call), c.outcome) << c.what;
    // Nothing was written by the refused writes.
    EXPECT_EQ(Pellix::GetNodeValue<gcstring>(map_, "PixelFormat"), "Mono8");
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(map_, "Width"), 640);
}

TEST_F(NodeHelpers, ExecuteWritesTheCommandValue) {
    Pellix::ExecuteNode(map_, "TriggerSoftware");
    // The command's register sits at 0x20 in the port's memory, and executing the node stores its
    // command value, 1, there.
    EXPECT_EQ(port_.bytes[0x20], 1);
}

TEST_F(NodeHelpers, SixteenByteRegister) {
    // The negative start shows that the incoming length is ignored when the buffer is null: the
    // call is then a size query and replaces it with the register's 16 bytes.
    int64_t length = -5;
    Pellix::GetNodeValue(map_, "Register_16Bytes", nullptr, length);
    EXPECT_EQ(length, 16);
    // The register starts at 0x100. Filling it with 1 to 16 leaves no zero in it, so copied bytes
    // can be told from untouched ones.
    for (int i = 0; i < 16; ++i) port_.bytes[0x100 + i] = static_cast<uint8_t>(i + 1);

    uint8_t buffer[20] = {};
    // A buffer larger than the register is fine for reading; the length comes back as the 16 bytes
    // actually filled.
    length = 20;
    Pellix::GetNodeValue(map_, "Register_16Bytes", buffer, length);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(buffer[15], 16);
    // The first byte behind the register's content keeps its zero, so nothing is written past the
    // 16 bytes.
    EXPECT_EQ(buffer[16], 0);

    auto outcome = [&](const std::function<void()>& fn) { return Outcome(fn); };
    // With a real buffer, zero is an error and not a size query; the message still tells the
    // length that is needed.
    length = 0;
    EXPECT_EQ(outcome([&] { Pellix::GetNodeValue(map_, "Register_16Bytes", buffer, length); }),
              "InvalidArgumentException|InvalidArgumentException: Buffer length cannot be zero. Register_16Bytes "
              "length = 16 (GenApiCustom, Pellix::GetNodeValue)");
    // For writing, the same 20 bytes are too many: they are refused, not cut down to 16.
    length = 20;
    // The counter is noted first, so that the comparison after the call shows that the refused
    // write never reached the port.
    const int writes = port_.writes;
    EXPECT_EQ(outcome([&] { Pellix::SetNodeValue(map_, "Register_16Bytes", buffer, length); }),
              "InvalidArgumentException|InvalidArgumentException: Buffer length is greater than the length of the "
              "destination node, Register_16Bytes; 20 > 16 (GenApiCustom, Pellix::SetNodeValue)");
    // A refused call leaves the caller's length as it was.
    EXPECT_EQ(length, 20);
    EXPECT_EQ(port_.writes, writes);
    // A negative length is refused before the register is touched.
    const int reads = port_.reads;
    length = -1;
    EXPECT_EQ(outcome([&] { Pellix::GetNodeValue(map_, "Register_16Bytes", buffer, length); }),
              "InvalidArgumentException|InvalidArgumentException: Buffer length cannot be negative. Register_16Bytes "
              "length = 16 (GenApiCustom, Pellix::GetNodeValue)");
    // The sign is checked before the size comparison: -1 is not greater than 16, so that
    // comparison alone would let it through.
    EXPECT_EQ(outcome([&] { Pellix::SetNodeValue(map_, "Register_16Bytes", buffer, length); }),
              "InvalidArgumentException|InvalidArgumentException: Buffer length cannot be negative. Register_16Bytes "
              "length = 16 (GenApiCustom, Pellix::SetNodeValue)");
    // Neither refusal may read the register, although both messages quote its length.
    EXPECT_EQ(port_.reads, reads);
    EXPECT_EQ(length, -1);

    const uint8_t value[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    length = 8;  // shorter than the register: passed on unchanged
    Pellix::SetNodeValue(map_, "Register_16Bytes", value, length);
    // The eight bytes land at the start of the register; only the first one is checked.
    EXPECT_EQ(port_.bytes[0x100], 9);

    // Width is an integer node, and the buffer overloads accept register nodes only. The two texts
    // are compared to the letter: the one for reading has a colon after "node type", the one for
    // writing has none.
    EXPECT_EQ(outcome([&] { Pellix::GetNodeValue(map_, "Width", buffer, length); }),
              "InvalidArgumentException|InvalidArgumentException: Unsupported node type: this overload is for "
              "GenApi::intfIRegister (GenApiCustom, Pellix::GetNodeValue)");
    EXPECT_EQ(outcome([&] { Pellix::SetNodeValue(map_, "Width", buffer, length); }),
              "InvalidArgumentException|InvalidArgumentException: Unsupported node type this overload is for "
              "GenApi::intfIRegister (GenApiCustom, Pellix::SetNodeValue)");
    // Existence is checked before the node's type, and the null buffer does not turn a missing
    // node into a size query.
    EXPECT_EQ(outcome([&] { Pellix::GetNodeValue(map_, "Missing", nullptr, length); }),
              "RuntimeException|RuntimeException: Node Missing not implemented (GenApiCustom, Pellix::GetNodeValue)");
}

TEST(EnumTextClasses, NamesBothWays) {
    // Starts with a value that differs from the one expected later, so that a successful
    // conversion is visible.
    GenApi::EInterfaceType type = GenApi::intfIValue;
    // 12 is one past intfIPort, the last named interface type; values outside the enumeration get
    // the unknown text.
    EXPECT_EQ(Pellix::EInterfaceTypeClass::ToString(static_cast<GenApi::EInterfaceType>(12)), "intfIUnknown");
    EXPECT_EQ(Pellix::EInterfaceTypeClass::ToString(GenApi::intfIPort), "intfIPort");
    EXPECT_TRUE(Pellix::EInterfaceTypeClass::FromString("intfIEnumeration", &type));
    EXPECT_EQ(type, GenApi::intfIEnumeration);
    // The unknown text is an output only: it names no enumerator, so it cannot be converted back.
    EXPECT_FALSE(Pellix::EInterfaceTypeClass::FromString("intfIUnknown", &type));
    // Names are matched with their exact case.
    EXPECT_FALSE(Pellix::EInterfaceTypeClass::FromString("intfiinteger", &type));
    // The name is valid here, but without a place for the result the conversion reports failure
    // instead of writing through null.
    EXPECT_FALSE(Pellix::EInterfaceTypeClass::FromString("intfIInteger", nullptr));
    // None of the three failed conversions has touched the earlier result.
    EXPECT_EQ(type, GenApi::intfIEnumeration);

    GenApi::EIncMode mode = GenApi::noIncrement;
    EXPECT_TRUE(Pellix::EIncModeClass::FromString("listIncrement", &mode));
    EXPECT_EQ(mode, GenApi::listIncrement);
    // The increment modes follow the same rule: their unknown text is refused on the way back.
    EXPECT_FALSE(Pellix::EIncModeClass::FromString("unknownIncrement", &mode));
    gcstring text = "old";
    // This overload replaces what the string held before, and 3 lies just past the last named
    // mode, listIncrement.
    Pellix::EIncModeClass::ToString(text, static_cast<GenApi::EIncMode>(3));
    EXPECT_EQ(text, "unknownIncrement");
    EXPECT_EQ(Pellix::EIncModeClass::ToString(GenApi::fixedIncrement), "fixedIncrement");
}

}  // namespace
