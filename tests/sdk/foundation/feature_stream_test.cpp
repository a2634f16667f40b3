// Pellix::FeatureStream over the node-map fixture: stream-all writes,
// selections, chained selections, failed selections, reading back, copies.

#include <Pellix/FeatureStream.h>

#include <GenApi/GenApi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace GenApi;

namespace {

// Runs feature streams against a node map loaded from an XML fixture, with a temporary text file
// as the meeting point. A write puts an identifier line and then one line per feature, name, tab
// and value, which the tests compare or read back into the nodes. A stream without selections
// covers everything streamable; after a successful selection it covers the selected features only,
// with the values they had at that moment. Each test gets a fresh map, so the fixture's values,
// such as 42 for Integer_Value, are known starting points.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FeatureStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string xml = ReadFile(std::string(GENAPI_TEST_DATA) + "/every_node_type.xml");
        CNodeMapFactory factory(ContentType_Auto, xml.data(), xml.size());
        map = factory.CreateNodeMap("Device", true);
        // The process id and the test name keep parallel runs and different tests from sharing a
        // file.
        file = "/tmp/feature_stream_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    }
    void TearDown() override {
        dynamic_cast<IDestroy*>(map)->Destroy();
        // Some tests never write the file; remove then just fails, and its result is ignored.
        std::remove(file.c_str());
    }
    // The conversion to CIntegerPtr does the interface cast. For a missing or non-integer node the
    // pointer is empty, and using it throws.
    CIntegerPtr Int(const char* name) { return map->GetNode(name); }
    // The entry lines of the written file (identifier and comments left out).
    std::vector<std::string> Entries() {
        std::vector<std::string> lines;
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        // If the file could not be opened, the line is empty and this check fails, so a missing
        // file cannot pass for one without entries.
        EXPECT_EQ(line, CFeatureBag::PersistenceIdentifier);
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') lines.push_back(line);
        return lines;
    }

    INodeMap* map = nullptr;
    std::string file;
};

TEST_F(FeatureStreamTest, WriteAtOnceStoresEveryStreamableFeature) {
    Pellix::FeatureStream stream(map);
    stream.Write(file.c_str());
    std::vector<std::string> entries = Entries();
    auto has = [&](const std::string& line) {
        return std::find(entries.begin(), entries.end(), line) != entries.end();
    };
    EXPECT_TRUE(has("Integer_Value\t42"));
    EXPECT_TRUE(has("Float_Value\t1.5"));
    EXPECT_TRUE(has("Boolean_Value\t1"));
    EXPECT_TRUE(has("String_Value\thello"));
    // When everything is streamed, a feature that is not streamable is left out silently, whereas
    // selecting it by name throws.
    for (const std::string& e : entries) EXPECT_EQ(e.find("Integer_NotStreamable"), std::string::npos) << e;
    // A second write stores the node map afresh, not on top of the first.
    Int("Integer_Value")->SetValue(44);
    stream.Write(file.c_str());
    std::vector<std::string> again = Entries();
    // The same number of entries shows that the second write replaced the first; adding to it
    // would have doubled the lines.
    EXPECT_EQ(again.size(), entries.size());
    EXPECT_NE(std::find(again.begin(), again.end(), "Integer_Value\t44"), again.end());
}

TEST_F(FeatureStreamTest, SelectedFeatureIsWrittenWithItsValueAtSelection) {
    Pellix::FeatureStream stream(map);
    stream.Select("Integer_Value");
    // The selection has already stored 42, so this later change to 50 must not show up in the
    // file.
    Int("Integer_Value")->SetValue(50);
    stream.Write(file.c_str());
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Integer_Value\t42"}));
}

TEST_F(FeatureStreamTest, ChainedSelectionsRecordBothInOrder) {
    Pellix::FeatureStream stream(map);
    stream << "String_Value"
           << "Integer_Value";
    stream.Write(file.c_str());
    // The lines follow the order of selection, not the order of the nodes in the map.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"String_Value\thello", "Integer_Value\t42"}));
}

TEST_F(FeatureStreamTest, FailedSelectionsThrowAndLeaveTheStreamAsItWas) {
    Pellix::FeatureStream stream(map);
    struct Case {
        const char* name;
        const char* message;
    } notFound[] = {
        {"NoSuchFeature",
         "InvalidArgumentException: Selected feature NoSuchFeature not found (FeatureStream, "
         "Pellix::FeatureStream::Select)"},
        {"Category_Values",
         "InvalidArgumentException: Selected feature Category_Values not found (FeatureStream, "
         "Pellix::FeatureStream::Select)"},
    };
    // Both names have to end in the same "not found" text, and the exception names FeatureStream
    // as its source.
    for (const Case& c : notFound) {
        try {
            stream.Select(c.name);
            ADD_FAILURE() << c.name;
        } catch (const GenICam::InvalidArgumentException& e) {
            EXPECT_STREQ(e.GetDescription(), c.message);
            EXPECT_STREQ(e.GetSourceFileName(), "FeatureStream");
        }
    }
    try {
        // This refusal has a class of its own: the feature is found, but its kind does not allow
        // streaming.
        stream.Select("Integer_NotStreamable");
        ADD_FAILURE();
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(),
                     "LogicalErrorException: Selected feature Integer_NotStreamable not streamable "
                     "(FeatureStream, Pellix::FeatureStream::Select)");
    }
    // Still streaming everything.
    stream.Write(file.c_str());
    // Had a failed selection switched the stream over to selected features, the file would hold no
    // entries at all.
    EXPECT_GT(Entries().size(), 3u);
}

TEST_F(FeatureStreamTest, ReadRestoresWhatWriteWrote) {
    Int("Integer_Value")->SetValue(64);
    CStringPtr(map->GetNode("String_Value"))->SetValue("stored");
    Pellix::FeatureStream(map).Write(file.c_str());
    // Both nodes are moved away from the stored values, so the checks below can only pass if Read
    // really sets them.
    Int("Integer_Value")->SetValue(2);
    CStringPtr(map->GetNode("String_Value"))->SetValue("changed");

    Pellix::FeatureStream reader(map);
    reader.Read(file.c_str());
    EXPECT_EQ(Int("Integer_Value")->GetValue(), 64);
    EXPECT_EQ(CStringPtr(map->GetNode("String_Value"))->GetValue(), "stored");
}

TEST_F(FeatureStreamTest, ReadOfAMissingFileThrowsAndRestoresNothing) {
    Pellix::FeatureStream stream(map);
    EXPECT_THROW(stream.Read("/nonexistent/dir/settings.txt"), GenICam::RuntimeException);
    EXPECT_EQ(Int("Integer_Value")->GetValue(), 42);
    // The temporary stream closes at the end of the statement, so the text is on disk before Read
    // opens it. Its first line is not the identifier, so the entry with 10 must not be applied.
    std::ofstream(file) << "not a persistence text\nInteger_Value\t10\n";
    EXPECT_THROW(stream.Read(file.c_str()), GenICam::RuntimeException);
    EXPECT_EQ(Int("Integer_Value")->GetValue(), 42);
}

TEST_F(FeatureStreamTest, WriteToAnUnwritablePathDoesNothing) {
    Pellix::FeatureStream stream(map);
    // Unlike Read, Write reports nothing when the file cannot be opened, so a caller learns of the
    // failure only by looking at the file.
    EXPECT_NO_THROW(stream.Write("/nonexistent/dir/settings.txt"));
}

TEST_F(FeatureStreamTest, CopiesShareOneBagAndFlag) {
    Pellix::FeatureStream original(map);
    {
        Pellix::FeatureStream copy(original);
        copy.Select("Float_Value");
        Pellix::FeatureStream assigned(map);
        // The assigned stream drops the bag it was built with and joins the one shared by the copy
        // and the original.
        assigned = copy;
        assigned << "Integer_Value";
    }
    // The other two streams are gone, yet their selections are still there, so the bag has shared
    // ownership. The shared flag matters too: without it the original would still write
    // everything.
    original.Write(file.c_str());
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Float_Value\t1.5", "Integer_Value\t42"}));
}

// operator<< goes through the virtual Select, so a derived stream's Select is used.
class RecordingStream : public Pellix::FeatureStream {
public:
    using Pellix::FeatureStream::FeatureStream;
    // Only records the name and leaves out the base call, so names that no node has, such as "A",
    // do not throw.
    void Select(GenICam::gcstring name) override { selected.push_back(name.str()); }
    std::vector<std::string> selected;
};

TEST_F(FeatureStreamTest, ChainingUsesTheDerivedSelect) {
    RecordingStream stream(map);
    stream << "A"
           << "B";
    EXPECT_EQ(stream.selected, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
