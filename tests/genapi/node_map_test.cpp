// Node access over the hand-written fixture: byte order, sign and bit fields
// through an in-memory port, access modes, selectors, invalidation and caches,
// limits and verification, entries, null pointers.

#include "MemoryPort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace GenApi;
using tavric::testing::DataPath;
using tavric::testing::MemoryPort;
using tavric::testing::NodeMapHolder;
using tavric::testing::ReadFile;

namespace {

// Most tests here check the same node from two sides, through its GenApi interface and through the
// raw bytes of an in-memory port connected under the name Device. The fixture loads
// every_node_type.xml into a map for each test, so values left behind by one test do not reach the
// next. Within a test, order matters: later checks start from what earlier lines wrote. Tests
// outside the fixture build their own map, because they need an unconnected port, the polling
// description or a small inline one.
class FixtureMap : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a map
    // whose port did not connect.
    void SetUp() override { ASSERT_TRUE(map->Connect(&port, "Device")); }

    // Looks the node up by name and converts it to the wanted interface. A missing name and a node
    // of another kind both give an invalid pointer. That is reported here with the name, but the
    // test goes on, and its next use of the pointer throws.
    template <class T>
    CPointer<T> Node(const char* name) {
        CPointer<T> p = map->GetNode(name);
        EXPECT_TRUE(p.IsValid()) << name;
        return p;
    }

    // Declared before the map so that it is destroyed after it; the map is given this object's
    // address in SetUp and keeps using it.
    MemoryPort port;
    NodeMapHolder map{ReadFile(DataPath("every_node_type.xml"))};
};

// The principal interface tells a client how to use a node, not which XML element made it. Plain,
// masked and struct-entry integers therefore all expect intfIInteger, while a converter and a
// formula are told apart only as float or integer.
TEST_F(FixtureMap, BuildsEveryNodeTypeWithItsPrincipalInterface) {
    struct Case {
        const char* name;
        EInterfaceType type;
    } cases[] = {
        {"Root", intfICategory},
        {"Node_Plain", intfIBase},
        {"Integer_Value", intfIInteger},
        {"Float_Value", intfIFloat},
        {"Boolean_Value", intfIBoolean},
        {"Command_WritesOne", intfICommand},
        {"String_Value", intfIString},
        {"Register_Raw8", intfIRegister},
        {"Enumeration_Selector", intfIEnumeration},
        {"EnumEntry_Enumeration_Selector_One", intfIEnumEntry},
        {"Device", intfIPort},
        {"IntReg_BigEndian_Unsigned32", intfIInteger},
        {"MaskedIntReg_LittleEndian_Bit31", intfIInteger},
        {"FloatReg_BigEndian_Double", intfIFloat},
        {"StringReg_16Bytes", intfIString},
        {"StructEntry_Low16", intfIInteger},
        {"Converter_TimesTen", intfIFloat},
        {"IntConverter_PlusFive", intfIInteger},
        {"SwissKnife_HalfOfInteger", intfIFloat},
        {"IntSwissKnife_RegPlusConstant", intfIInteger},
    };
    for (const Case& c : cases) {
        INode* n = map->GetNode(c.name);
        // Fatal, because the next lines dereference the raw pointer.
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_EQ(n->GetPrincipalInterfaceType(), c.type) << c.name;
        EXPECT_EQ(n->GetName(), c.name);
    }
    EXPECT_EQ(map->GetDeviceName(), "Device");
}

TEST_F(FixtureMap, MissingNodeIsNullAndNullPointerThrowsLogicalError) {
    EXPECT_EQ(map->GetNode("NoSuchFeature"), nullptr);
    CIntegerPtr missing = map->GetNode("NoSuchFeature");
    EXPECT_FALSE(missing.IsValid());
    // A try block instead of EXPECT_THROW, so that the description text can be checked as well as
    // the exception type. FAIL covers the case where nothing is thrown.
    try {
        missing->GetValue();
        FAIL() << "no exception";
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "NULL pointer dereferenced");
    }
    // A node of another kind gives a null pointer too.
    CFloatPtr wrongKind = map->GetNode("Integer_Value");
    EXPECT_FALSE(wrongKind.IsValid());
    EXPECT_THROW(*wrongKind, GenICam::LogicalErrorException);
    // The category exists, but it does not convert to a value pointer, so code that walks over
    // nodes has to test the pointer before asking for text.
    CValuePtr category = map->GetNode("Root");
    EXPECT_FALSE(category.IsValid());
}

TEST_F(FixtureMap, IntegerRegistersFollowByteOrderAndSign) {
    // Big-endian puts the most significant byte at the lowest address, so these bytes read as
    // 0x12345678.
    port.Put(0x0, {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(Node<IInteger>("IntReg_BigEndian_Unsigned32")->GetValue(), 0x12345678);
    // Low byte first gives 0xFFFE, which is -2 as a signed 16-bit number.
    port.Put(0x4, {0xFE, 0xFF});
    EXPECT_EQ(Node<IInteger>("IntReg_LittleEndian_Signed16")->GetValue(), -2);
    // The limits follow from length and sign: two signed bytes give -32768 to 32767.
    EXPECT_EQ(Node<IInteger>("IntReg_LittleEndian_Signed16")->GetMin(), -32768);
    EXPECT_EQ(Node<IInteger>("IntReg_LittleEndian_Signed16")->GetMax(), 32767);

    // This value is above the signed 32-bit maximum, so it also checks that an unsigned register
    // accepts the upper half of its range.
    Node<IInteger>("IntReg_BigEndian_Unsigned32")->SetValue(0xA1B2C3D4);
    EXPECT_EQ(port.At(0x0, 4), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
    // -300 is 0xFED4 in 16 bits, stored as D4 and then FE.
    Node<IInteger>("IntReg_LittleEndian_Signed16")->SetValue(-300);
    EXPECT_EQ(port.At(0x4, 2), (std::vector<uint8_t>{0xD4, 0xFE}));
    Node<IInteger>("IntReg_BigEndian_Signed64")->SetValue(-2);
    EXPECT_EQ(port.At(0x8, 8), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    // The second argument skips the cache, so -2 is decoded from the eight bytes in the port and
    // not taken from the value just set.
    EXPECT_EQ(Node<IInteger>("IntReg_BigEndian_Signed64")->GetValue(false, true), -2);
    // 40000 is over the maximum of 32767. Cut to 16 bits it would be stored as a negative number,
    // so it is refused instead.
    EXPECT_THROW(Node<IInteger>("IntReg_LittleEndian_Signed16")->SetValue(40000), GenICam::OutOfRangeException);
}

TEST_F(FixtureMap, BitFieldsReadAndWriteOnlyTheirBits) {
    // BigEndian numbering: bit 0 is the register's most significant bit, so
    // LSB 15 / MSB 8 is the second byte from the top.
    port.Put(0x10, {0xAA, 0x5C, 0xBB, 0xCC});
    // A masked register shares its bytes with other fields. Writing one therefore has to merge the
    // new bits into the current register content, and each check below compares all four bytes to
    // show that the neighbours kept theirs.
    CIntegerPtr be = Node<IInteger>("MaskedIntReg_BigEndian_LSB15_MSB8");
    EXPECT_EQ(be->GetValue(), 0x5C);
    EXPECT_EQ(be->GetMax(), 255);
    be->SetValue(0x3F);
    EXPECT_EQ(port.At(0x10, 4), (std::vector<uint8_t>{0xAA, 0x3F, 0xBB, 0xCC}));

    // LittleEndian numbering: bit 0 is the least significant bit; signed 4-bit field.
    port.Put(0x14, {0x80, 0x00, 0x00, 0x80});
    // Read low byte first, the register is 0x80000080. Bits 4 to 7 hold 8, which is -8 in a signed
    // 4-bit field, and bit 31 is set.
    CIntegerPtr nibble = Node<IInteger>("MaskedIntReg_LittleEndian_Signed_LSB4_MSB7");
    CIntegerPtr bit31 = Node<IInteger>("MaskedIntReg_LittleEndian_Bit31");
    EXPECT_EQ(nibble->GetValue(), -8);
    EXPECT_EQ(nibble->GetMin(), -8);
    EXPECT_EQ(nibble->GetMax(), 7);
    EXPECT_EQ(bit31->GetValue(), 1);
    // 3 shifted up by four bits is 0x30. It replaces the 0x80 in the first byte, while the last
    // byte, which holds bit 31, stays as it was.
    nibble->SetValue(3);
    EXPECT_EQ(port.At(0x14, 4), (std::vector<uint8_t>{0x30, 0x00, 0x00, 0x80}));
    bit31->SetValue(0);
    EXPECT_EQ(port.At(0x14, 4), (std::vector<uint8_t>{0x30, 0x00, 0x00, 0x00}));
    EXPECT_EQ(nibble->GetValue(), 3);

    // StructEntry fields of one StructReg.
    port.Put(0x60, {0x80, 0x00, 0xFF, 0xFE});
    // With the most significant byte first the register is 0x8000FFFE: the low half is 0xFFFE, or
    // -2 when signed, and the top bit is 1.
    EXPECT_EQ(Node<IInteger>("StructEntry_Low16")->GetValue(), -2);
    EXPECT_EQ(Node<IInteger>("StructEntry_TopBit")->GetValue(), 1);
    Node<IInteger>("StructEntry_TopBit")->SetValue(0);
    EXPECT_EQ(port.At(0x60, 4), (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFE}));
}

TEST_F(FixtureMap, FloatStringAndRawRegisters) {
    // -1.25 has an exact binary form, 0xBFF4000000000000, so the bytes can be compared without a
    // tolerance.
    Node<IFloat>("FloatReg_BigEndian_Double")->SetValue(-1.25);
    EXPECT_EQ(port.At(0x20, 8), (std::vector<uint8_t>{0xBF, 0xF4, 0, 0, 0, 0, 0, 0}));
    port.Put(0x28, {0x00, 0x00, 0x80, 0x3F});  // 1.0f little-endian
    EXPECT_DOUBLE_EQ(Node<IFloat>("FloatReg_LittleEndian_Single")->GetValue(), 1.0);

    CStringPtr s = Node<IString>("StringReg_16Bytes");
    s->SetValue("camera");
    EXPECT_EQ(s->GetValue(false, true), "camera");
    // Seven bytes for six letters: the last one checks that a zero follows the text.
    EXPECT_EQ(port.At(0x30, 7), (std::vector<uint8_t>{'c', 'a', 'm', 'e', 'r', 'a', 0}));
    EXPECT_EQ(s->GetMaxLength(), 16);
    // The text has 17 characters, one more than the register holds. It is refused, not cut short.
    EXPECT_THROW(s->SetValue("seventeen chars!!"), GenICam::OutOfRangeException);

    CRegisterPtr r = Node<IRegister>("Register_Raw8");
    EXPECT_EQ(r->GetLength(), 8);
    EXPECT_EQ(r->GetAddress(), 0x40);
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
    r->Set(in, 8);
    // The last argument makes the read go to the port, so the comparison covers the whole way out
    // and back.
    r->Get(out, 8, false, true);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(in, in + 8));
    // The text form of a raw register is one hexadecimal number with the bytes in address order.
    EXPECT_EQ(CValuePtr(r)->ToString(), "0x0102030405060708");
    // The buffer has room for 8 bytes only, so a length of 9 must be refused before anything is
    // copied.
    EXPECT_THROW(r->Get(out, 9), GenICam::OutOfRangeException);
}

TEST_F(FixtureMap, AddressesAddAddressPAddressAndIndex) {
    Node<IInteger>("IntReg_AddressPlusPAddress")->SetValue(0x11223344);
    EXPECT_EQ(port.At(0x210, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));  // LittleEndian default
    Node<IInteger>("IntReg_AddressWithInlineSwissKnife")->SetValue(5);
    EXPECT_EQ(port.At(0x320, 1)[0], 5);
    // The address follows its nodes.
    CIntegerPtr(map->GetNode("Integer_AddressOffset"))->SetValue(0x20);
    // With the offset node at 0x20 the same register is found at 0x220 instead of 0x210: a fixed
    // 0x200 plus the value of the node. The address has to be worked out again after the offset
    // changes; one kept from the first write would send this 6 to the old place.
    Node<IInteger>("IntReg_AddressPlusPAddress")->SetValue(6);
    EXPECT_EQ(port.At(0x220, 1)[0], 6);
}

// A node's mode combines its own settings with those of the nodes it builds on.
// Integer_OverReadOnlyReg is read-only through the register below it, and a formula is read-only
// because it cannot be solved backwards for its variables.
TEST_F(FixtureMap, AccessModesFollowImplementedAvailableLockedAndImposed) {
    struct Case {
        const char* name;
        EAccessMode mode;
    } cases[] = {
        {"Integer_Value", RW},
        {"Integer_NotImplemented", NI},
        {"Integer_NotAvailable", NA},
        {"Integer_Locked", RO},
        {"Integer_ImposedReadOnly", RO},
        {"IntReg_ReadOnly", RO},
        {"IntReg_WriteOnly", WO},
        {"Integer_OverReadOnlyReg", RO},
        {"SwissKnife_HalfOfInteger", RO},
        {"Root", RO},
        {"EnumEntry_Enumeration_Selector_TwoUnavailable", NA},
        {"EnumEntry_Enumeration_Selector_One", RO},
    };
    for (const Case& c : cases) EXPECT_EQ(map->GetNode(c.name)->GetAccessMode(), c.mode) << c.name;

    // The mode is checked for each direction: a locked node refuses writing, a write-only one
    // refuses reading, and an unavailable one refuses even to be read.
    EXPECT_THROW(Node<IInteger>("Integer_Locked")->SetValue(2), GenICam::AccessException);
    EXPECT_THROW(Node<IInteger>("Integer_NotAvailable")->GetValue(), GenICam::AccessException);
    EXPECT_THROW(Node<IInteger>("IntReg_WriteOnly")->GetValue(), GenICam::AccessException);
    EXPECT_THROW(Node<IFloat>("SwissKnife_HalfOfInteger")->SetValue(1), GenICam::AccessException);

    // Availability follows the node it is taken from.
    CBooleanPtr gate = map->GetNode("Boolean_False");
    // The one Boolean controls both nodes below, so switching it must also discard any access mode
    // worked out while it was false.
    gate->SetValue(true);
    EXPECT_EQ(map->GetNode("Integer_NotAvailable")->GetAccessMode(), RW);
    EXPECT_EQ(map->GetNode("Integer_NotImplemented")->GetAccessMode(), RW);
}

// When a condition cannot be read, the node takes the more restrictive answer: unknown
// availability counts as not available, and an unknown lock counts as locked. GetAccessMode can
// then be asked at any time, even before a port is connected.
TEST(NodeMapPort, ConditionsThatCannotBeReadMakeTheNodeUnusableNotThrow) {
    NodeMapHolder map(
        "<RegisterDescription>"
        "<IntReg Name=\"Gate\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort></IntReg>"
        "<Integer Name=\"GatedByRegister\"><pIsAvailable>Gate</pIsAvailable><Value>1</Value></Integer>"
        "<Integer Name=\"LockedByRegister\"><pIsLocked>Gate</pIsLocked><Value>1</Value></Integer>"
        "<Port Name=\"Device\"/></RegisterDescription>");
    EXPECT_EQ(map->GetNode("GatedByRegister")->GetAccessMode(), NA);  // port not connected
    EXPECT_EQ(map->GetNode("LockedByRegister")->GetAccessMode(), RO);
    MemoryPort port;
    map->Connect(&port);
    EXPECT_EQ(map->GetNode("GatedByRegister")->GetAccessMode(), NA);  // Gate reads 0
    EXPECT_EQ(map->GetNode("LockedByRegister")->GetAccessMode(), RW);
    // One write turns both conditions round: 1 makes the first node available and locks the
    // second. Modes found while Gate read 0 must not be reused.
    CIntegerPtr(map->GetNode("Gate"))->SetValue(1);
    EXPECT_EQ(map->GetNode("GatedByRegister")->GetAccessMode(), RW);
    EXPECT_EQ(map->GetNode("LockedByRegister")->GetAccessMode(), RO);
}

TEST(NodeMapPort, UnconnectedPortMakesRegistersUnavailable) {
    NodeMapHolder map{ReadFile(DataPath("every_node_type.xml"))};
    CIntegerPtr reg = map->GetNode("IntReg_BigEndian_Unsigned32");
    // Without a port the mode is NA and not NI, since the node exists and becomes usable once a
    // port is connected.
    EXPECT_EQ(reg->GetAccessMode(), NA);
    EXPECT_THROW(reg->GetValue(), GenICam::AccessException);
    // An unknown port name is reported by the return value, not by an exception.
    EXPECT_FALSE(map->Connect(nullptr, "NoSuchPort"));
    MemoryPort port;
    EXPECT_TRUE(map->Connect(&port));
    // The pointer was taken before the port was connected and still follows the change, so clients
    // need not fetch their nodes again.
    EXPECT_EQ(reg->GetAccessMode(), RW);
}

TEST_F(FixtureMap, SettingBeyondLimitsWithVerifyThrowsOutOfRange) {
    CIntegerPtr i = Node<IInteger>("Integer_Value");
    EXPECT_EQ(i->GetMin(), 0);
    EXPECT_EQ(i->GetMax(), 100);
    EXPECT_EQ(i->GetInc(), 2);
    EXPECT_EQ(i->GetUnit(), "px");
    // With a minimum of 0, a maximum of 100 and an increment of 2, 102 and -2 each miss a limit by
    // one step, and 43 is in range but odd.
    EXPECT_THROW(i->SetValue(102, true), GenICam::OutOfRangeException);
    EXPECT_THROW(i->SetValue(-2, true), GenICam::OutOfRangeException);
    EXPECT_THROW(i->SetValue(43, true), GenICam::OutOfRangeException);  // off the increment grid
    // The three refused writes left the starting value of 42 untouched.
    EXPECT_EQ(i->GetValue(), 42);
    i->SetValue(100, true);
    EXPECT_EQ(i->GetValue(), 100);

    CIntegerPtr limited = Node<IInteger>("Integer_LimitsFromNodes");
    EXPECT_EQ(limited->GetMin(), 10);
    EXPECT_EQ(limited->GetMax(), 1000);
    // No verify argument is given and the limit is still enforced, so checking is the default.
    EXPECT_THROW(limited->SetValue(1001), GenICam::OutOfRangeException);
    // Raising the linked maximum makes the value refused a moment ago acceptable. Linked limits
    // are therefore looked up when a value is set, not fixed at load.
    CIntegerPtr(map->GetNode("Integer_MaxFromNode"))->SetValue(2000);
    limited->SetValue(1001);
    EXPECT_EQ(limited->GetValue(), 1001);

    CFloatPtr f = Node<IFloat>("Float_Value");
    EXPECT_TRUE(f->HasInc());
    EXPECT_DOUBLE_EQ(f->GetInc(), 0.5);
    EXPECT_FALSE(CFloatPtr(map->GetNode("Float_NoInc"))->HasInc());
    EXPECT_THROW(f->SetValue(10.5, true), GenICam::OutOfRangeException);
    // NaN compares false with both limits, so a plain test for below minimum or above maximum
    // would let it through. It needs a check of its own.
    EXPECT_THROW(f->SetValue(std::nan(""), true), GenICam::OutOfRangeException);
    f->SetValue(-10, true);
    EXPECT_EQ(f->ToString(), "-10");
    EXPECT_THROW(f->FromString("abc"), GenICam::InvalidArgumentException);
}

TEST_F(FixtureMap, BooleanTextIsOneOrZeroAndFollowsOnOffValues) {
    CBooleanPtr b = Node<IBoolean>("Boolean_Value");
    // The text form is a digit, though FromString below also understands the word true. Code that
    // compares the text has to expect 1 or 0.
    EXPECT_EQ(b->ToString(), "1");
    b->SetValue(false);
    EXPECT_EQ(b->ToString(), "0");
    b->FromString("true");
    EXPECT_TRUE(b->GetValue());
    EXPECT_THROW(b->FromString("maybe"), GenICam::InvalidArgumentException);

    CBooleanPtr five = Node<IBoolean>("Boolean_OnValue5");
    EXPECT_FALSE(five->GetValue());
    five->SetValue(true);
    // The text gives the logical state, so it is 1 whatever number the node stores for on.
    EXPECT_EQ(five->ToString(), "1");

    // In a little-endian register the top bit of the last byte is bit 31.
    port.Put(0x14, {0, 0, 0, 0x80});
    EXPECT_TRUE(CBooleanPtr(map->GetNode("Boolean_OnBit31"))->GetValue());
}

TEST_F(FixtureMap, CommandWritesItsValueAndIsDoneWhenTheRegisterClears) {
    CCommandPtr c = Node<ICommand>("Command_WritesOne");
    // The port only stores bytes, so the 1 stays in the register until the test clears it, as a
    // device would when it finishes.
    c->Execute();
    EXPECT_EQ(port.At(0x70, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_FALSE(c->IsDone());
    port.Put(0x70, {0, 0, 0, 0});  // the device finished
    // The clearing above went past the map, so IsDone has to look at the register itself and not
    // at the value that Execute wrote.
    EXPECT_TRUE(c->IsDone());
}

TEST_F(FixtureMap, EnumerationEntriesInOrderIncludingUnavailable) {
    CEnumerationPtr e = Node<IEnumeration>("Enumeration_Selector");
    NodeList_t entries;
    e->GetEntries(entries);
    std::vector<std::string> names;
    for (INode* n : entries) names.push_back(CEnumEntryPtr(n)->GetSymbolic().str());
    EXPECT_EQ(names, (std::vector<std::string>{"Zero", "One", "TwoUnavailable", "Three"}));

    StringList_t symbolics;
    e->GetSymbolics(symbolics);
    // GetEntries lists all four entries, while GetSymbolics leaves out the unavailable one and
    // returns three.
    EXPECT_EQ(symbolics.size(), 3u);

    EXPECT_EQ(e->ToString(), "Zero");
    e->FromString("Three");
    EXPECT_EQ(e->GetIntValue(), 3);
    EXPECT_EQ(e->GetCurrentEntry()->GetSymbolic(), "Three");
    // The three failures differ: a known but unavailable entry is an access error, an unknown name
    // is a bad argument, and an unknown number is out of range.
    EXPECT_THROW(e->FromString("TwoUnavailable"), GenICam::AccessException);
    EXPECT_THROW(e->FromString("three"), GenICam::InvalidArgumentException);  // case matters
    EXPECT_THROW(e->SetIntValue(9), GenICam::OutOfRangeException);
    EXPECT_EQ(e->GetEntryByName("One")->GetValue(), 1);
    // A lookup that finds nothing returns null, unlike setting an unknown value, which throws.
    EXPECT_EQ(e->GetEntry(7), nullptr);
}

TEST_F(FixtureMap, SelectorSwitchesTheSelectedValues) {
    // The selected register moves four bytes for each selector value: Zero is at 0x100, One at
    // 0x104, and Three, with value 3, at 0x10C. Different contents show which place was read.
    port.Put(0x100, {11, 0, 0, 0});
    port.Put(0x104, {22, 0, 0, 0});
    port.Put(0x10C, {33, 0, 0, 0});
    CEnumerationPtr sel = Node<IEnumeration>("Enumeration_Selector");
    CIntegerPtr selected = Node<IInteger>("Integer_Selected");
    EXPECT_TRUE(sel->GetNode()->IsSelector());
    FeatureList_t features;
    sel->GetNode()->GetSelectedFeatures(features);
    EXPECT_EQ(features.size(), 2u);
    // The list still holds the two features from the call above. A size of 1 afterwards shows that
    // the call replaces the content and does not append.
    CIntegerPtr(map->GetNode("Integer_Selected"))->GetNode()->GetSelectingFeatures(features);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0]->GetNode()->GetName(), "Enumeration_Selector");

    EXPECT_EQ(selected->GetValue(), 11);
    *sel = "One";
    EXPECT_EQ(selected->GetValue(), 22);  // the cached 11 must not survive the switch
    *sel = "Three";
    EXPECT_EQ(selected->GetValue(), 33);
    // Writing follows the selector too: with Three selected, 44 lands at 0x10C.
    selected->SetValue(44);
    EXPECT_EQ(port.At(0x10C, 1)[0], 44);
    EXPECT_EQ(CIntegerPtr(map->GetNode("IntSwissKnife_SelectorIsOne"))->GetValue(), 0);
    *sel = "One";
    EXPECT_EQ(CIntegerPtr(map->GetNode("IntSwissKnife_SelectorIsOne"))->GetValue(), 1);

    // pIndex with ValueIndexed / pValueIndexed / ValueDefault.
    CIntegerPtr indexed = Node<IInteger>("Integer_ValueIndexedBySelector");
    EXPECT_EQ(indexed->GetValue(), 10);  // "One": the linked Integer_MinFromNode
    // While One is selected, the indexed node passes the write on to the node linked for that
    // index, which is why Integer_MinFromNode changes.
    indexed->SetValue(11);
    EXPECT_EQ(CIntegerPtr(map->GetNode("Integer_MinFromNode"))->GetValue(), 11);
    *sel = "Zero";
    EXPECT_EQ(indexed->GetValue(), 100);
    // For Zero the value belongs to the index itself. The 101 is kept there and comes back at the
    // end, after Three was selected in between.
    indexed->SetValue(101);
    *sel = "Three";
    EXPECT_EQ(indexed->GetValue(), 7);  // no entry for 3: the default
    *sel = "Zero";
    EXPECT_EQ(indexed->GetValue(), 101);
}

TEST_F(FixtureMap, CachingModesDecideWhenThePortIsRead) {
    struct Case {
        const char* name;
        int readsAfterWriteAndTwoGets;  // port reads caused by Set, Get, Get
    } cases[] = {
        {"IntReg_WriteThrough", 0},  // the written value is the cache
        {"IntReg_WriteAround", 1},   // the write drops the cache; the first Get reads
        {"IntReg_NoCache", 2},       // every Get reads
    };
    for (const Case& c : cases) {
        CIntegerPtr r = Node<IInteger>(c.name);
        // Only the difference is compared, because the port counts reads over the whole test. Both
        // reads must return 5 in every mode; the modes differ only in how often they ask the port.
        int before = port.reads;
        r->SetValue(5);
        EXPECT_EQ(r->GetValue(), 5);
        EXPECT_EQ(r->GetValue(), 5);
        EXPECT_EQ(port.reads - before, c.readsAfterWriteAndTwoGets) << c.name;
    }
    // IgnoreCache always reads.
    CIntegerPtr r = Node<IInteger>("IntReg_WriteThrough");
    // Putting bytes into the port goes past the map, so the cached 5 stays until a read skips the
    // cache or the cache is dropped.
    port.Put(0x58, {9, 0, 0, 0});
    EXPECT_EQ(r->GetValue(), 5);
    EXPECT_EQ(r->GetValue(false, true), 9);
    // InvalidateNodes drops every cache.
    port.Put(0x58, {10, 0, 0, 0});
    map->InvalidateNodes();
    EXPECT_EQ(r->GetValue(), 10);
}

TEST_F(FixtureMap, InvalidatorsDropCachedValues) {
    // Two bit fields of one register name each other as invalidator.
    port.Put(0x14, {0x10, 0, 0, 0x80});
    // Both fields live in the same four bytes, so a field that wrote back an old copy of the
    // register would undo its neighbour's change. That is why each has to invalidate the other.
    CIntegerPtr nibble = Node<IInteger>("MaskedIntReg_LittleEndian_Signed_LSB4_MSB7");
    CIntegerPtr bit31 = Node<IInteger>("MaskedIntReg_LittleEndian_Bit31");
    EXPECT_EQ(nibble->GetValue(), 1);
    EXPECT_EQ(bit31->GetValue(), 1);
    bit31->SetValue(0);
    EXPECT_EQ(nibble->GetValue(), 1);
    // If this write started from the register as first read, bit 31 would be set again and the
    // last byte would be 0x80 instead of 0.
    nibble->SetValue(2);
    EXPECT_EQ(bit31->GetValue(), 0);  // re-read after invalidation, still cleared
    EXPECT_EQ(port.At(0x14, 4), (std::vector<uint8_t>{0x20, 0, 0, 0}));

    // A register invalidated by a plain Integer.
    CIntegerPtr reg = Node<IInteger>("IntReg_InvalidatedByInteger");
    port.Put(0x5C, {1, 0, 0, 0});
    EXPECT_EQ(reg->GetValue(), 1);
    port.Put(0x5C, {2, 0, 0, 0});
    EXPECT_EQ(reg->GetValue(), 1);  // cached
    // Integer_Value shares no bytes with the register; only the invalidator link between them
    // makes the next read go to the port.
    CIntegerPtr(map->GetNode("Integer_Value"))->SetValue(50);
    EXPECT_EQ(reg->GetValue(), 2);
}

TEST_F(FixtureMap, ConvertersAndSwissKnivesComputeFromTheirNodes) {
    CFloatPtr conv = Node<IFloat>("Converter_TimesTen");
    // Setting the converter runs its formula backwards: 70 divided by 10 stores 7 in
    // IntReg_WriteThrough, and reading multiplies it again.
    conv->SetValue(70);
    EXPECT_EQ(CIntegerPtr(map->GetNode("IntReg_WriteThrough"))->GetValue(), 7);
    EXPECT_DOUBLE_EQ(conv->GetValue(), 70);
    EXPECT_DOUBLE_EQ(conv->GetMin(), 0);
    EXPECT_EQ(CIntegerPtr(map->GetNode("IntSwissKnife_RegPlusConstant"))->GetValue(), 114);

    CIntegerPtr plus5 = Node<IInteger>("IntConverter_PlusFive");
    // The integer starts at 42, so adding 5 gives 47. Its limits of 0 and 100 are shifted the same
    // way to 5 and 105, and setting 25 stores 20.
    EXPECT_EQ(plus5->GetValue(), 47);
    EXPECT_EQ(plus5->GetMin(), 5);
    EXPECT_EQ(plus5->GetMax(), 105);
    plus5->SetValue(25);
    EXPECT_EQ(CIntegerPtr(map->GetNode("Integer_Value"))->GetValue(), 20);
    EXPECT_DOUBLE_EQ(CFloatPtr(map->GetNode("SwissKnife_HalfOfInteger"))->GetValue(), 5.0);
}

TEST_F(FixtureMap, CallbacksFireForTheNodeAndWhatDependsOnIt) {
    struct Counter {
        int calls = 0;
        void OnChange(INode*) { ++calls; }
    } onReg, onKnife, outside;
    INode* reg = map->GetNode("IntReg_WriteThrough");
    INode* knife = map->GetNode("IntSwissKnife_RegPlusConstant");
    CallbackHandleType h1 = Register(reg, onReg, &Counter::OnChange);
    CallbackHandleType h2 = Register(knife, onKnife, &Counter::OnChange, cbPostInsideLock);
    // The handle is not kept, so this callback stays registered and counts all three changes,
    // while the other two are removed after the second.
    Register(knife, outside, &Counter::OnChange, cbPostOutsideLock);
    CIntegerPtr(reg)->SetValue(3);
    EXPECT_EQ(onReg.calls, 1);
    EXPECT_EQ(onKnife.calls, 1);
    EXPECT_EQ(outside.calls, 1);
    // The converter stores 9 in the register, so the register and the formula built on it are
    // notified although neither was set directly.
    CFloatPtr(map->GetNode("Converter_TimesTen"))->SetValue(90);  // writes the register
    EXPECT_EQ(onReg.calls, 2);
    EXPECT_EQ(onKnife.calls, 2);
    // A callback can be removed by its handle alone or through its node. Removing one twice
    // returns false and does not throw.
    EXPECT_TRUE(Deregister(h1));
    EXPECT_TRUE(knife->DeregisterCallback(h2));
    EXPECT_FALSE(knife->DeregisterCallback(h2));
    CIntegerPtr(reg)->SetValue(4);
    EXPECT_EQ(onReg.calls, 2);
    EXPECT_EQ(onKnife.calls, 2);
    EXPECT_EQ(outside.calls, 3);
}

// Polling as GenApi has it: each node with a polling time adds up the elapsed time it
// is polled with and, once that reaches its polling time, is invalidated with what
// depends on it (its callbacks fire) and starts counting again; other nodes keep
// their cached values.
TEST(NodeMapPolling, ANodeIsRefreshedOnceItsPollingTimeHasPassed) {
    MemoryPort port;
    NodeMapHolder map{ReadFile(DataPath("polling.xml"))};
    ASSERT_TRUE(map->Connect(&port, "Device"));
    struct Counter {
        int calls = 0;
        void OnChange(INode*) { ++calls; }
    } onPolled, onView, onNotPolled, onByNode;
    CIntegerPtr polled = map->GetNode("IntReg_PolledEverySecond");
    CIntegerPtr view = map->GetNode("Integer_OverThePolledRegister");
    CIntegerPtr notPolled = map->GetNode("IntReg_NotPolled");
    CIntegerPtr byNode = map->GetNode("IntReg_PolledByNode");
    ASSERT_TRUE(polled.IsValid() && view.IsValid() && notPolled.IsValid() && byNode.IsValid());
    EXPECT_EQ(polled->GetNode()->GetPollingTime(), 1000);
    EXPECT_EQ(byNode->GetNode()->GetPollingTime(), 300);
    // -1 stands for no polling time; such a node is left alone by Poll.
    EXPECT_EQ(notPolled->GetNode()->GetPollingTime(), -1);
    Register(polled->GetNode(), onPolled, &Counter::OnChange);
    Register(view->GetNode(), onView, &Counter::OnChange);
    Register(notPolled->GetNode(), onNotPolled, &Counter::OnChange);
    Register(byNode->GetNode(), onByNode, &Counter::OnChange);
    port.Put(0x10, {1});
    port.Put(0x20, {1});
    port.Put(0x30, {1});
    // These first reads fill the caches. Without them a later read would go to the port in any
    // case and show nothing about polling.
    EXPECT_EQ(view->GetValue(), 1);
    EXPECT_EQ(notPolled->GetValue(), 1);
    EXPECT_EQ(byNode->GetValue(), 1);

    // The camera changes all three registers behind the map.
    port.Put(0x10, {2});
    port.Put(0x20, {2});
    port.Put(0x30, {2});
    // One millisecond short of the 1000 the first register needs. The 300 ms register is well past
    // its time but is refreshed once for the call, not once for each period that fits.
    map->Poll(999);
    EXPECT_EQ(onPolled.calls, 0) << "before its polling time";
    EXPECT_EQ(view->GetValue(), 1);
    EXPECT_EQ(onByNode.calls, 1) << "300 ms from its polling-time node passed";
    EXPECT_EQ(byNode->GetValue(), 2);
    // 999 and 1 add up to 1000, and reaching the polling time is enough.
    map->Poll(1);
    EXPECT_EQ(onPolled.calls, 1);
    EXPECT_EQ(onView.calls, 1) << "what depends on a polled node is refreshed with it";
    EXPECT_EQ(view->GetValue(), 2);
    EXPECT_EQ(onNotPolled.calls, 0);
    EXPECT_EQ(notPolled->GetValue(), 1) << "a node without a polling time keeps its cached value";

    // The count starts again after each refresh.
    port.Put(0x10, {3});
    map->Poll(500);
    EXPECT_EQ(onPolled.calls, 1);
    EXPECT_EQ(view->GetValue(), 2);
    map->Poll(500);
    EXPECT_EQ(onPolled.calls, 2);
    EXPECT_EQ(view->GetValue(), 3);
    // Its three refreshes come from the polls of 999, of 1 and 500 together, and of the last 500.
    EXPECT_EQ(onByNode.calls, 3) << "once in each poll that brought it to its 300 ms";
}

TEST_F(FixtureMap, CategoriesListFeaturesAndMarkThemAsFeatures) {
    CCategoryPtr root = Node<ICategory>("Root");
    NodeList_t features;
    root->GetFeatures(features);
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0]->GetName(), "Category_Values");
    // A node counts as a feature when the categories lead to it from Root, so one that no category
    // lists is not a feature even though the map can find it by name.
    EXPECT_TRUE(map->GetNode("Integer_Value")->IsFeature());
    EXPECT_FALSE(map->GetNode("Integer_NotStreamable")->IsFeature());
    EXPECT_TRUE(map->GetNode("Integer_Value")->IsStreamable());
    EXPECT_FALSE(map->GetNode("Integer_NotStreamable")->IsStreamable());
}

TEST_F(FixtureMap, ConcurrentAccessIsSerialisedByTheMapLock) {
    // Two threads write and read values whose formulas and caches overlap.
    int callbacks = 0;
    Register(map->GetNode("IntSwissKnife_RegPlusConstant"), [&callbacks](INode*) { ++callbacks; });
    auto writer = [this](const char* name, int64_t base) {
        CIntegerPtr n = map->GetNode(name);
        CIntegerPtr knife = map->GetNode("IntSwissKnife_RegPlusConstant");
        for (int i = 0; i < 500; ++i) {
            // Integer_Value gets even numbers from 0 to 18, which fit its increment of 2, and the
            // register gets odd ones from 1 to 19.
            n->SetValue(base + 2 * (i % 10));
            knife->GetValue();
        }
    };
    std::thread a(writer, "Integer_Value", 0);
    std::thread b(writer, "IntReg_WriteThrough", 1);
    a.join();
    b.join();
    // The threads make 1000 writes, but only the 500 to the register change what this formula
    // depends on.
    EXPECT_EQ(callbacks, 500);
    // The last step has i = 499, so the register ends at 1 + 2 * 9 = 19. The cache is skipped to
    // check the port and not just the map.
    EXPECT_EQ(CIntegerPtr(map->GetNode("IntReg_WriteThrough"))->GetValue(false, true), 19);
}

}  // namespace

namespace {

// The value, limit and presentation elements an Integer and a Float node read, each
// given as a number of its own and as a link to another node.
const char* const kNumberElements =
    "<RegisterDescription>"
    "<Integer Name=\"I10\"><Value>10</Value></Integer>"
    "<Integer Name=\"I2\"><Value>2</Value></Integer>"
    "<Integer Name=\"I90\"><Value>90</Value></Integer>"
    "<Float Name=\"F10\"><Value>10.5</Value></Float>"
    "<Float Name=\"F2\"><Value>0.5</Value></Float>"
    "<Float Name=\"F90\"><Value>90.5</Value></Float>"
    "<Integer Name=\"IntOwn\"><Value>12</Value><Min>4</Min><Max>40</Max><Inc>4</Inc><Unit>px</Unit>"
    "<Representation>HexNumber</Representation></Integer>"
    "<Integer Name=\"IntLinked\"><pValue>I10</pValue><pMin>I2</pMin><pMax>I90</pMax><pInc>I2</pInc></Integer>"
    "<Float Name=\"FloatOwn\"><Value>1.5</Value><Min>-2.5</Min><Max>8.25</Max><Inc>0.25</Inc><Unit>ms</Unit>"
    "<Representation>Logarithmic</Representation><DisplayNotation>Scientific</DisplayNotation>"
    "<DisplayPrecision>3</DisplayPrecision></Float>"
    "<Float Name=\"FloatLinked\"><pValue>F10</pValue><pMin>F2</pMin><pMax>F90</pMax><pInc>F2</pInc></Float>"
    "<Float Name=\"FloatBare\"><Value>1</Value></Float>"
    "</RegisterDescription>";

TEST(NumberNodes, EveryValueLimitAndPresentationElementIsRead) {
    NodeMapHolder map{std::string(kNumberElements)};
    struct IntCase {
        const char* name;
        int64_t value, min, max, inc;
        const char* unit;
        ERepresentation representation;
    };
    // The first node carries its own numbers and the second only links. The second has no unit or
    // representation, so its row also checks the defaults: an empty unit and PureNumber.
    for (const IntCase& c :
         {IntCase{"IntOwn", 12, 4, 40, 4, "px", HexNumber}, IntCase{"IntLinked", 10, 2, 90, 2, "", PureNumber}}) {
        SCOPED_TRACE(c.name);
        CIntegerPtr n = map->GetNode(c.name);
        ASSERT_TRUE(n.IsValid());
        EXPECT_EQ(n->GetValue(), c.value);
        EXPECT_EQ(n->GetMin(), c.min);
        EXPECT_EQ(n->GetMax(), c.max);
        EXPECT_EQ(n->GetInc(), c.inc);
        EXPECT_EQ(std::string(n->GetUnit()), c.unit);
        EXPECT_EQ(n->GetRepresentation(), c.representation);
    }
    struct FloatCase {
        const char* name;
        double value, min, max, inc;
        const char* unit;
        ERepresentation representation;
        EDisplayNotation notation;
        int64_t precision;
    };
    // FloatLinked leaves out the display elements, so its row expects the defaults of automatic
    // notation and a precision of 6.
    for (const FloatCase& c : {FloatCase{"FloatOwn", 1.5, -2.5, 8.25, 0.25, "ms", Logarithmic, fnScientific, 3},
                               FloatCase{"FloatLinked", 10.5, 0.5, 90.5, 0.5, "", PureNumber, fnAutomatic, 6}}) {
        SCOPED_TRACE(c.name);
        CFloatPtr n = map->GetNode(c.name);
        ASSERT_TRUE(n.IsValid());
        // Exact comparison is possible because these numbers are all binary fractions, such as
        // 8.25 and 0.5, and lose nothing when parsed.
        EXPECT_EQ(n->GetValue(), c.value);
        EXPECT_EQ(n->GetMin(), c.min);
        EXPECT_EQ(n->GetMax(), c.max);
        ASSERT_TRUE(n->HasInc());
        EXPECT_EQ(n->GetInc(), c.inc);
        EXPECT_EQ(std::string(n->GetUnit()), c.unit);
        EXPECT_EQ(n->GetRepresentation(), c.representation);
        EXPECT_EQ(n->GetDisplayNotation(), c.notation);
        EXPECT_EQ(n->GetDisplayPrecision(), c.precision);
    }
    // An increment is optional for a float. With neither Inc nor pInc, HasInc must be false, which
    // is why it is asserted above before GetInc is called.
    EXPECT_FALSE(CFloatPtr(map->GetNode("FloatBare"))->HasInc());
}

}  // namespace
