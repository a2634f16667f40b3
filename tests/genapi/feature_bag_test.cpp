// CFeatureBag: storing a node map's streamable features, the persistence text
// and restoring the features from it.

#include "MemoryPort.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace GenApi;
using tavric::testing::DataPath;
using tavric::testing::MemoryPort;
using tavric::testing::NodeMapHolder;
using tavric::testing::ReadFile;

namespace {

// Two maps from the same description, each on its own memory. Tests store from one and restore
// into the other, so a value found in the second can only have come through the bag.
class FeatureBagTest : public ::testing::Test {
protected:
    void SetUp() override {
        map->Connect(&port);
        other->Connect(&otherPort);
    }
    template <class T>
    CPointer<T> In(NodeMapHolder& m, const char* name) {
        return CPointer<T>(m->GetNode(name));
    }

    // The ports are declared before the maps because members are destroyed in reverse order: the
    // maps, which were given pointers to the ports, go first.
    MemoryPort port, otherPort;
    NodeMapHolder map{ReadFile(DataPath("every_node_type.xml"))};
    NodeMapHolder other{ReadFile(DataPath("every_node_type.xml"))};
};

TEST_F(FeatureBagTest, RoundTripsStreamableFeaturesThroughItsText) {
    In<IInteger>(map, "Integer_Value")->SetValue(64);
    In<IFloat>(map, "Float_Value")->SetValue(-2.5);
    In<IBoolean>(map, "Boolean_Value")->SetValue(false);
    In<IString>(map, "String_Value")->SetValue("with spaces and = signs");
    In<IInteger>(map, "IntReg_BigEndian_Unsigned32")->SetValue(0xCAFE);
    In<IString>(map, "StringReg_16Bytes")->SetValue("serial-7");
    // The selected integer differs per selector value.
    for (auto [entry, value] : {std::pair{"Zero", 100}, {"One", 101}, {"Three", 103}}) {
        In<IEnumeration>(map, "Enumeration_Selector")->FromString(entry);
        In<IInteger>(map, "Integer_Selected")->SetValue(value);
    }
    // Leaves the selector on an entry other than the last one written. Storing has to step through
    // the entries to collect 100, 101 and 103, and the end of this test checks that it puts "One"
    // back.
    In<IEnumeration>(map, "Enumeration_Selector")->FromString("One");

    CFeatureBag bag;
    EXPECT_GT(bag.StoreToBag(map.map), 0);
    std::stringstream text;
    text << bag;
    std::string first;
    std::getline(text, first);
    EXPECT_EQ(first, CFeatureBag::PersistenceIdentifier);
    EXPECT_EQ(text.str().find("Integer_NotStreamable"), std::string::npos);
    EXPECT_EQ(text.str().find("Category_Values"), std::string::npos);
    // Pins the format of an entry: name, one TAB, value, line feed. Booleans are written as
    // digits, so false appears as 0.
    EXPECT_NE(text.str().find("Integer_Value\t64\n"), std::string::npos);
    EXPECT_NE(text.str().find("Boolean_Value\t0\n"), std::string::npos);
    // The getline above consumed the identifier, which the reader expects first, so the stream
    // goes back to the start.
    text.seekg(0);

    CFeatureBag read;
    text >> read;
    EXPECT_EQ(read.Entries(), bag.Entries());
    gcstring_vector errors;
    EXPECT_TRUE(read.LoadFromBag(other.map, true, &errors)) << (errors.empty() ? "" : errors[0].c_str());
    EXPECT_EQ(In<IInteger>(other, "Integer_Value")->GetValue(), 64);
    EXPECT_DOUBLE_EQ(In<IFloat>(other, "Float_Value")->GetValue(), -2.5);
    EXPECT_FALSE(In<IBoolean>(other, "Boolean_Value")->GetValue());
    EXPECT_EQ(In<IString>(other, "String_Value")->GetValue(), "with spaces and = signs");
    EXPECT_EQ(In<IInteger>(other, "IntReg_BigEndian_Unsigned32")->GetValue(), 0xCAFE);
    EXPECT_EQ(In<IString>(other, "StringReg_16Bytes")->GetValue(), "serial-7");
    for (auto [entry, value] : {std::pair{"Zero", 100}, {"One", 101}, {"Three", 103}}) {
        In<IEnumeration>(other, "Enumeration_Selector")->FromString(entry);
        EXPECT_EQ(In<IInteger>(other, "Integer_Selected")->GetValue(), value) << entry;
    }
    // The selector was left as it was stored.
    CFeatureBag again;
    again.StoreToBag(map.map);
    EXPECT_EQ(In<IEnumeration>(map, "Enumeration_Selector")->ToString(), "One");
}

TEST_F(FeatureBagTest, RestoringReportsWhatItCannotWrite) {
    std::stringstream text;
    text << CFeatureBag::PersistenceIdentifier << "\n# a comment\n"
         << "NoSuchFeature\t1\n"
         << "Integer_Locked\t2\n"
         << "Integer_Value\t999\n"  // beyond the maximum
         << "Integer_Value\t12\n"
         << "line without tab\n";
    CFeatureBag bag;
    text >> bag;
    // Six lines follow the identifier. The comment and the line without a TAB are dropped, while
    // both Integer_Value lines stay as separate entries, which leaves four.
    ASSERT_EQ(bag.Entries().size(), 4u);
    gcstring_vector errors;
    EXPECT_FALSE(bag.LoadFromBag(map.map, true, &errors));
    // One error for each entry that failed, in the order of the entries. The third belongs to 999;
    // the later 12 for the same feature succeeds and adds none.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("NoSuchFeature"), gcstring::npos);
    EXPECT_NE(errors[1].find("Integer_Locked"), gcstring::npos);
    EXPECT_NE(errors[2].find("Integer_Value"), gcstring::npos);
    // A failed entry does not stop the rest: LoadFromBag returns false but has still written what
    // it could.
    EXPECT_EQ(In<IInteger>(map, "Integer_Value")->GetValue(), 12);  // the good entries are restored
}

TEST_F(FeatureBagTest, ReaderRejectsTextsWithoutTheIdentifier) {
    CFeatureBag bag;
    // Puts an entry in the bag first, so the check for emptiness further down proves that a failed
    // read discards the old content.
    bag.Store(CValuePtr(map->GetNode("Integer_Value")));
    std::stringstream empty;
    try {
        empty >> bag;
        FAIL();
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.what(), "The stream is eof");
    }
    EXPECT_TRUE(bag.Entries().empty());
    // Well formed apart from its identifier. The entry after it must not get into the bag.
    std::stringstream foreign("{00000000-0000-0000-0000-000000000000}\nInteger_Value\t1\n");
    EXPECT_THROW(foreign >> bag, GenICam::RuntimeException);
    EXPECT_TRUE(bag.Entries().empty());
}

TEST_F(FeatureBagTest, HostileTextsRoundTripExactlyAndSetNothingElse) {
    // A camera's string holding a line break and a TAB made up an entry of
    // its own on restore; backslashes must survive as they are.
    const std::string texts[] = {
        "\nInteger_Value\t100",
        "\r\nInteger_Value\t100\r",
        "C:\\temp\\new",
        "ends in a backslash\\",
        "\\t and \\\\ as plain text",
        "\tleading TAB",
        "# no comment",
        "",
    };
    // Limits the bag to one feature, so any second entry after reading can only have been made up
    // by the string's content.
    gcstring_vector filter{"String_Value"};
    for (const std::string& hostile : texts) {
        SCOPED_TRACE(hostile);
        In<IString>(map, "String_Value")->SetValue(hostile.c_str());
        // A known value to compare with: if the first text broke out of its line on restore, this
        // feature would become 100 instead of staying 12.
        In<IInteger>(other, "Integer_Value")->SetValue(12);
        CFeatureBag bag;
        ASSERT_EQ(bag.StoreToBag(map.map, -1, &filter), 1);
        std::stringstream text;
        text << bag;
        CFeatureBag read;
        text >> read;
        ASSERT_EQ(read.Entries().size(), 1u);
        // Checks the entry before it is restored, so an error in escaping is told apart from one
        // in writing the node. The empty string must also yield an entry with an empty value.
        EXPECT_EQ(read.Entries()[0].second.str(), hostile);
        gcstring_vector errors;
        EXPECT_TRUE(read.LoadFromBag(other.map, true, &errors));
        EXPECT_EQ(In<IString>(other, "String_Value")->GetValue().str(), hostile);
        EXPECT_EQ(In<IInteger>(other, "Integer_Value")->GetValue(), 12);
    }
    // Names are escaped the same way (a description may spell any character).
    NodeMapHolder odd(
        "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"M\" VendorName=\"V\">"
        "<String Name=\"Odd&#9;Name&#10;X\"><Streamable>Yes</Streamable><Value>v</Value></String>"
        "</RegisterDescription>");
    CFeatureBag bag;
    ASSERT_TRUE(bag.Store(CValuePtr(odd->GetNode("Odd\tName\nX"))));
    std::stringstream text;
    text << bag;
    CFeatureBag read;
    text >> read;
    EXPECT_EQ(read.Entries(), bag.Entries());
}

TEST_F(FeatureBagTest, TextsWrittenBeforeEscapingReadAsTheyWere) {
    // No escape marker: every character stands for itself, backslashes too.
    std::stringstream old;
    old << CFeatureBag::PersistenceIdentifier << "\n"
        << "# GenApi persistence text: one feature a line, name and value separated by a TAB\n"
        << "String_Value\tC:\\temp\\new\\\n"
        << "Integer_Value\t8\r\n";
    CFeatureBag bag;
    old >> bag;
    ASSERT_EQ(bag.Entries().size(), 2u);
    EXPECT_EQ(bag.Entries()[0].second, "C:\\temp\\new\\");
    // The carriage return before the line feed belongs to the line end and not to the value, so
    // texts with CRLF endings read the same.
    EXPECT_EQ(bag.Entries()[1].second, "8");
    EXPECT_TRUE(bag.LoadFromBag(map.map));
    EXPECT_EQ(In<IString>(map, "String_Value")->GetValue(), "C:\\temp\\new\\");
    EXPECT_EQ(In<IInteger>(map, "Integer_Value")->GetValue(), 8);
}

TEST_F(FeatureBagTest, LimitAndFilterBoundWhatIsStored) {
    CFeatureBag limited;
    // The limit counts stored entries, and the return value is that count.
    EXPECT_EQ(limited.StoreToBag(map.map, 2), 2);
    EXPECT_EQ(limited.Entries().size(), 2u);
    gcstring_vector filter{"Float_Value", "String_Value"};
    CFeatureBag filtered;
    // A limit of -1 means no limit, so the filter alone decides what is stored.
    filtered.StoreToBag(map.map, -1, &filter);
    ASSERT_EQ(filtered.Entries().size(), 2u);
    EXPECT_EQ(filtered.Entries()[0].first, "Float_Value");
    EXPECT_EQ(filtered.Entries()[1].first, "String_Value");
    EXPECT_THROW(filtered.StoreToBag(nullptr), GenICam::InvalidArgumentException);
}

}  // namespace
