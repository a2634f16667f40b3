// Loading camera descriptions: plain and zipped XML, and every way a camera's
// description can be broken, each ending in a GenICam exception that says what
// is wrong, never in a crash or a hang.

#include "MemoryPort.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

using namespace GenApi;
using tavric::testing::DataPath;
using tavric::testing::MemoryPort;
using tavric::testing::NodeMapHolder;
using tavric::testing::ReadFile;
using tavric::testing::Zip;

namespace {

// Appends the port node Device after the body, so a test body can name it in pPort without
// defining it. The body goes in unescaped and must itself be valid XML, except where a test wants
// the parse to fail.
std::string Wrap(const std::string& body) {
    return "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"M\" VendorName=\"V\">" + body +
           "<Port Name=\"Device\"/></RegisterDescription>";
}

// Turns a load into a string: the exception's text if construction or CreateNodeMap throws, "" if
// both succeed. Only GenICam exceptions are caught, so one of another type escapes and fails the
// calling test.
std::string LoadError(const std::string& bytes) {
    try {
        // The size is passed along with the pointer because zipped bytes may contain zeros, which
        // would end a C string early.
        GenApi::CNodeMapFactory factory(ContentType_Auto, bytes.data(), bytes.size());
        INodeMap* map = factory.CreateNodeMap();
        // The caller owns the map and releases it through IDestroy, which is reached by a cast
        // from INodeMap.
        dynamic_cast<IDestroy*>(map)->Destroy();
    } catch (const GenICam::GenericException& e) {
        return e.what();
    }
    return "";
}

TEST(Description, ZippedAndPlainDescriptionsGiveTheSameNodes) {
    std::string xml = ReadFile(DataPath("every_node_type.xml"));
    std::string zipped = Zip({{"every_node_type.xml", xml}});
    // Six loads: each declared type meets both kinds of bytes. The mismatched pairs must work too,
    // such as zipped bytes declared as ContentType_Xml, so the content decides and not the
    // declaration.
    for (EContentType_t type : {ContentType_Auto, ContentType_Xml, ContentType_ZippedXml}) {
        for (const std::string* bytes : {&xml, &zipped}) {
            CNodeMapFactory factory(type, bytes->data(), bytes->size(), CacheUsage_Automatic, false);
            // Construction alone does not preprocess; the flag changes only with the explicit
            // Preprocess call, and CreateNodeMap then works on the preprocessed factory.
            EXPECT_FALSE(factory.IsPreprocessed());
            factory.Preprocess();
            EXPECT_TRUE(factory.IsPreprocessed());
            INodeMap* map = factory.CreateNodeMap("Device", true);
            ASSERT_NE(map->GetNode("StructEntry_Low16"), nullptr);
            EXPECT_GT(map->GetNumNodes(), 50u);
            dynamic_cast<IDestroy*>(map)->Destroy();
        }
    }
    // Several files: the .xml one is taken.
    std::string two = Zip({{"readme.txt", "not xml"}, {"camera.xml", xml}});
    // The text file comes first in the archive and is not XML, so taking simply the first entry
    // would give an error here.
    EXPECT_EQ(LoadError(two), "");
}

TEST(Description, FactoryBuildsManyMapsThatOutliveIt) {
    std::string xml = ReadFile(DataPath("every_node_type.xml"));
    INodeMap* a;
    INodeMap* b;
    {
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        // The copy has to be a full factory of its own: each of the two builds one map, and both
        // are gone at the end of the block. The xml string lives on, so only the factories'
        // lifetime is tested.
        CNodeMapFactory copy = factory;
        a = factory.CreateNodeMap("Device", true);
        b = copy.CreateNodeMap("Device", true);
    }
    // Two ports, one for each map, show whether the maps share state. They are declared outside
    // the block and live until after both Destroy calls.
    MemoryPort pa, pb;
    a->Connect(&pa);
    b->Connect(&pb);
    CIntegerPtr(a->GetNode("IntReg_BigEndian_Unsigned32"))->SetValue(1);
    // The value 1 as a big-endian 32-bit word is 00 00 00 01, so byte 3 holds it. The same byte
    // behind the other map must stay 0.
    EXPECT_EQ(pa.At(0, 4)[3], 1);
    EXPECT_EQ(pb.At(0, 4)[3], 0);
    dynamic_cast<IDestroy*>(a)->Destroy();
    dynamic_cast<IDestroy*>(b)->Destroy();
}

TEST(Description, BrokenDescriptionsGiveClearExceptions) {
    // One broken input: a label for failure output, the bytes to load, and a piece of text the
    // exception must contain. Where a single node is at fault, that text is mostly the node's
    // name, so a user can find it in the description.
    struct Case {
        const char* what;
        std::string bytes;
        const char* mentions;
    } cases[] = {
        {"empty input", "", "well-formed"},
        {"not XML", "\x01\x02garbage", "well-formed"},
        {"unclosed element", "<RegisterDescription><Integer Name=\"A\">", "well-formed"},
        {"wrong root", "<?xml version=\"1.0\"?><Other/>", "RegisterDescription"},
        {"dangling reference", Wrap("<Integer Name=\"Dangles\"><pValue>Nowhere</pValue></Integer>"), "Nowhere"},
        {"node without name", Wrap("<Integer><Value>1</Value></Integer>"), "no Name"},
        {"node defined twice", Wrap("<Integer Name=\"Twice\"/><Integer Name=\"Twice\"/>"), "Twice"},
        {"bad number", Wrap("<Integer Name=\"BadNumber\"><Value>12abc</Value></Integer>"), "BadNumber"},
        {"register without port", Wrap("<IntReg Name=\"NoPort\"><Address>0</Address><Length>4</Length></IntReg>"),
         "NoPort"},
        {"integer register of 9 bytes",
         Wrap("<IntReg Name=\"TooLong\"><Address>0</Address><Length>9</Length><pPort>Device</pPort></IntReg>"),
         "TooLong"},
        {"bit outside the register",
         Wrap("<MaskedIntReg Name=\"BitOutside\"><Address>0</Address><Length>1</Length><pPort>Device</pPort>"
              "<Bit>9</Bit></MaskedIntReg>"),
         "BitOutside"},
        {"pPort that is no port",
         Wrap("<Integer Name=\"I\"/><IntReg Name=\"PortIsInteger\"><Address>0</Address><Length>4</Length>"
              "<pPort>I</pPort></IntReg>"),
         "PortIsInteger"},
        {"damaged zip", std::string("PK\x03\x04", 4) + std::string(64, '\x7f'), "zip"},
        {"unknown caching mode", Wrap("<Integer Name=\"Cache\"><Cachable>Sometimes</Cachable></Integer>"), "Cache"},
    };
    for (const Case& c : cases) {
        std::string error = LoadError(c.bytes);
        // An empty error means the description loaded. The next check would fail then as well, but
        // this one tells "accepted" apart from "refused with an unhelpful message".
        EXPECT_NE(error, "") << c.what;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
    }
}

TEST(Description, ReferenceCyclesThrowInsteadOfRecursingForever) {
    // Building this map must succeed: a cycle is no load error and shows only when a node is read.
    // The three kinds run through pValue across two nodes, through a node's own pIsAvailable, and
    // through a formula variable.
    NodeMapHolder map(
        Wrap("<Integer Name=\"CycleA\"><pValue>CycleB</pValue></Integer>"
             "<Integer Name=\"CycleB\"><pValue>CycleA</pValue></Integer>"
             "<Integer Name=\"SelfAvailable\"><pIsAvailable>SelfAvailable</pIsAvailable></Integer>"
             "<IntSwissKnife Name=\"KnifeLoop\"><pVariable "
             "Name=\"X\">KnifeLoop</pVariable><Formula>X+1</Formula></IntSwissKnife>"));
    for (const char* name : {"CycleA", "SelfAvailable", "KnifeLoop"}) {
        CIntegerPtr n = map->GetNode(name);
        EXPECT_THROW(n->GetValue(), GenICam::RuntimeException) << name;
        // The access mode is asked separately, since it has to follow references of its own and
        // must end in the exception even when no value is read.
        EXPECT_THROW(n->GetNode()->GetAccessMode(), GenICam::RuntimeException) << name;
    }
}

TEST(Description, ExponentialFanOutIsCutShort) {
    // Each knife reads the next one twice: 2^60 evaluations without a bound.
    std::string body = "<Integer Name=\"N60\"><Value>1</Value></Integer>";
    // Node i is worth 2^(60 - i): N59 is 1 + 1 = 2, N58 is 4, and so on. N0 would be 2^60, which
    // still fits in 64 bits, so the exception expected below is not about an overflowing result.
    for (int i = 59; i >= 0; --i)
        body += "<IntSwissKnife Name=\"N" + std::to_string(i) + "\"><pVariable Name=\"A\">N" + std::to_string(i + 1) +
                "</pVariable><Formula>A + A</Formula></IntSwissKnife>";
    NodeMapHolder map(Wrap(body));
    EXPECT_THROW(CIntegerPtr(map->GetNode("N0"))->GetValue(), GenICam::RuntimeException);
    // N55 is five doublings above N60, hence 2^5 = 32. It is read from the same map after the
    // failed read, so running out of budget must not spoil later reads.
    EXPECT_EQ(CIntegerPtr(map->GetNode("N55"))->GetValue(), 32);  // small ones still work
}

// A description whose root holds levels - 1 elements `name`, each inside the one before.
std::string Nested(int levels, const std::string& name) {
    // The root counts as the first level, which is why both loops start at 1: levels = 3 gives the
    // root and two nested elements.
    std::string xml = "<RegisterDescription ModelName=\"M\" VendorName=\"V\"><Port Name=\"Device\"/>";
    for (int i = 1; i < levels; ++i) xml += "<" + name + ">";
    for (int i = 1; i < levels; ++i) xml += "</" + name + ">";
    return xml + "</RegisterDescription>";
}

// Like LoadError, but for any callable and only for RuntimeException; other exceptions pass
// through and fail the test. It returns "" when nothing is thrown, so a search for the expected
// text then fails.
template <class Fn>
std::string RuntimeError(Fn fn) {
    try {
        fn();
    } catch (const GenICam::RuntimeException& e) {
        return e.what();
    }
    return "";
}

TEST(Description, DeepNestingIsRefusedNamingTheLimit) {
    // 100,000 levels overflowed the stack while strings were suppressed (also
    // below a descriptive element, which is removed whole), and the XML text
    // of it took gigabytes of indentation.
    for (const char* name : {"Deep", "ToolTip"}) {
        std::string plain = Nested(100000, name);
        std::string zipped = Zip({{"deep.xml", plain}});
        // The plain text is over a megabyte, yet its archive stays below 4 KB. The size of the
        // input therefore says nothing about the depth, and the limit has to act on the unpacked
        // content.
        ASSERT_LT(zipped.size(), 4096u);
        for (const std::string* bytes : {&plain, &zipped}) {
            for (bool suppress : {true, false}) {
                SCOPED_TRACE(std::string(name) + (bytes == &zipped ? " zipped" : " plain") +
                             (suppress ? " without strings" : " with strings"));
                // The constructor stands outside RuntimeError, so it must accept the bytes; the
                // refusal comes from CreateNodeMap and again from ToXml on the same factory.
                CNodeMapFactory factory(ContentType_Auto, bytes->data(), bytes->size(), CacheUsage_Automatic, suppress);
                EXPECT_NE(RuntimeError([&] { factory.CreateNodeMap(); }).find("deeper than 256 levels"),
                          std::string::npos);
                EXPECT_NE(RuntimeError([&] { factory.ToXml(); }).find("deeper than 256 levels"), std::string::npos);
            }
        }
    }
    // The limit itself: 256 levels load and print, 257 do not.
    std::string atLimit = Nested(256, "Deep");
    CNodeMapFactory factory(ContentType_Xml, atLimit.data(), atLimit.size(), CacheUsage_Automatic, true);
    // The unknown element is still in the text although strings are suppressed, so the depth limit
    // is tested on content that was really kept.
    EXPECT_NE(factory.ToXml().find("<Deep>"), gcstring::npos);
    EXPECT_EQ(LoadError(atLimit), "");
    EXPECT_NE(LoadError(Nested(257, "Deep")).find("deeper than 256 levels"), std::string::npos);
}

// A sum of 2^levels zeros as a balanced tree (2^(levels + 1) - 1 formula nodes,
// nested only `levels` deep).
std::string Zeros(int levels) { return levels == 0 ? "0" : "(" + Zeros(levels - 1) + "+" + Zeros(levels - 1) + ")"; }

// Knife i reads knife i + 1 twice, in the formula "A+A+" and a balanced sum of
// 2^levels zeros; the last knife reads an integer of value 1.
std::string KnifeChain(const std::string& element, int knives, int levels) {
    // The zeros add arithmetic but leave the value alone: each knife doubles the next one, so K0
    // is 2^knives. With 3 knives that is 8, with 12 it is 4096.
    std::string zeros = Zeros(levels);
    std::string body = "<Integer Name=\"K" + std::to_string(knives) + "\"><Value>1</Value></Integer>";
    for (int i = knives - 1; i >= 0; --i)
        body += "<" + element + " Name=\"K" + std::to_string(i) + "\"><pVariable Name=\"A\">K" + std::to_string(i + 1) +
                "</pVariable><Formula>A+A+" + zeros + "</Formula></" + element + ">";
    return Wrap(body);
}

TEST(Description, FormulaWorkCountsAgainstTheEvaluationBudget) {
    // 18 knives of 16,000-node formulas (2^18 formula evaluations) took
    // minutes of CPU for one read while the budget counted only node
    // evaluations. A read now ends with the value or with the budget's
    // exception; short chains of big formulas still give their value.
    struct Case {
        const char* element;
        int knives;
        int levels;
        // Zero can serve as the marker because a chain's value is a power of two and so never 0.
        double value;  // 0: the read runs out of budget
    } cases[] = {
        {"SwissKnife", 18, 13, 0},
        // 2^14 formula evaluations are few node evaluations but much arithmetic.
        {"IntSwissKnife", 14, 13, 0},
        {"SwissKnife", 3, 13, 8},
        {"IntSwissKnife", 3, 13, 8},
        {"IntSwissKnife", 12, 0, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " x" + std::to_string(c.knives));
        NodeMapHolder map(KnifeChain(c.element, c.knives, c.levels));
        CValuePtr top = map->GetNode("K0");
        if (c.value == 0) {
            // Searching for "steps" makes sure it was the budget that ended the read and not some
            // other runtime error.
            EXPECT_NE(RuntimeError([&] { top->ToString(); }).find("steps"), std::string::npos);
        } else {
            // Going through text lets one check serve both element types, whatever value interface
            // the node has.
            EXPECT_EQ(std::stod(top->ToString().str()), c.value);
        }
    }
}

TEST(Description, GroupsAreUnwrapped) {
    NodeMapHolder map(
        Wrap("<Group Comment=\"g\"><Group Comment=\"inner\"><Integer Name=\"InGroup\"><Value>3</Value>"
             "</Integer></Group></Group>"));
    // The node is found by its bare name, so neither group adds a prefix, and groups may stand
    // inside groups.
    EXPECT_EQ(CIntegerPtr(map->GetNode("InGroup"))->GetValue(), 3);
}

TEST(Description, ExtractSubtreeKeepsWhatTheRootReaches) {
    std::string xml = ReadFile(DataPath("every_node_type.xml"));
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    CNodeMapFactory sub = factory.ExtractSubtree("Category_Registers", false);
    INodeMap* map = sub.CreateNodeMap("Device", true);
    EXPECT_NE(map->GetNode("IntReg_BigEndian_Unsigned32"), nullptr);
    // The port is not named as the root; it has to come along because the registers below the
    // category need it.
    EXPECT_NE(map->GetNode("Device"), nullptr);
    EXPECT_EQ(map->GetNode("Integer_Value"), nullptr);
    dynamic_cast<IDestroy*>(map)->Destroy();
    EXPECT_THROW(factory.ExtractSubtree("ChunkDataControl", false), GenICam::GenericException);
    // The factory's XML text loads again.
    gcstring text = sub.ToXml();
    // The text is taken after a map was built and destroyed, so the extracted factory must remain
    // usable, and its output must be a complete description again.
    EXPECT_EQ(LoadError(text.str()), "");
}

TEST(Description, FileConstructorReadsAFileAndReportsAMissingOne) {
    CNodeMapFactory factory(ContentType_Xml, gcstring(DataPath("every_node_type.xml").c_str()));
    INodeMap* map = factory.CreateNodeMap();
    EXPECT_NE(map->GetNode("Root"), nullptr);
    dynamic_cast<IDestroy*>(map)->Destroy();
    // The missing file is reported by the constructor itself, before any map is asked for.
    EXPECT_THROW(CNodeMapFactory(ContentType_Xml, gcstring("/nonexistent/camera.xml")), GenICam::RuntimeException);
    CNodeMapFactory empty;
    EXPECT_TRUE(empty.IsEmpty());
    // A default-constructed factory is valid but holds no description. Using it is a mistake in
    // the calling code, hence LogicalErrorException instead of the RuntimeException of a missing
    // file.
    EXPECT_THROW(empty.CreateNodeMap(), GenICam::LogicalErrorException);
}

}  // namespace
