// The integrator's key table in docs/halometer.md against the program's own
// (app/remote/value_keys.cpp): the same keys in the same order, each with its
// type, Get and Set bounds and step, and every refusal text the table quotes
// for a key one the program has.
#include <gtest/gtest.h>

#include <QString>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/remote/value_keys.h"

namespace {

using value_keys::KeyRow;
using value_keys::Limits;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// The cells of the rows that start with a backticked key, in the section of
// the keys (the document's other tables name columns and fields the same way).
std::vector<std::vector<std::string>> KeyTable(const std::string& document) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(document);
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line)) {
        if (line.rfind("#", 0) == 0) {
            inSection = line == "### The keys of Get and Set";
            continue;
        }
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::size_t at = 1;
        for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            cells.push_back(Trim(line.substr(at, bar - at)));
        rows.push_back(cells);
    }
    return rows;
}

std::string Shown(const Limits& limits) {
    switch (limits.kind) {
        case Limits::Kind::None:
            return "—";
        case Limits::Kind::Exposure:
            return "the camera's exposure";
        case Limits::Kind::Gain:
            return "the camera's gain";
        case Limits::Kind::FrameRate:
            return "the camera's frame rate";
        default:
            return QString("%1 to %2").arg(limits.low).arg(limits.high).toStdString();
    }
}

TEST(ValueKeysDocument, TheTableNamesEveryKeyAsTheProgramHasIt) {
    const std::string document = ReadFile(HALOMETER_SOURCE_DIR "/docs/halometer.md");
    const std::string source = ReadFile(HALOMETER_SOURCE_DIR "/app/remote/value_keys.cpp");
    ASSERT_FALSE(document.empty());
    ASSERT_FALSE(source.empty());
    const std::vector<std::vector<std::string>> table = KeyTable(document);
    const auto rows = value_keys::Rows();
    ASSERT_EQ(table.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const KeyRow& row = rows[i];
        const std::vector<std::string>& cells = table[i];
        const std::string key = value_keys::KeyText(row);
        ASSERT_EQ(cells.size(), 8u) << key;
        EXPECT_EQ(cells[0], "`" + key + "`");
        EXPECT_EQ(cells[1], value_keys::MemberWord(row.member)) << key;
        EXPECT_EQ(cells[3], Shown(row.get)) << key << ": Get bounds";
        EXPECT_EQ(cells[4], Shown(row.set)) << key << ": Set bounds";
        EXPECT_EQ(cells[5], row.unit != nullptr ? row.unit : "—") << key << ": step";
        const std::regex quoted("\"([^\"]+)\"");
        for (auto it = std::sregex_iterator(cells[7].begin(), cells[7].end(), quoted); it != std::sregex_iterator();
             ++it) {
            EXPECT_NE(source.find("\"" + (*it)[1].str() + "\""), std::string::npos)
                << key << ": the program has no refusal " << (*it)[0];
        }
    }
}

}  // namespace
