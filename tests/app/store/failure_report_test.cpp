// The failed inserts' log lines over a clock the test steps: a failure told
// once, its repeats counted at most one line a minute, whether rows are
// stored in between or not, and a store after them said once.
#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <vector>

#include "app/store/failure_report.h"

namespace {

using BeamDataContainer::FailureReport;
using namespace std::chrono_literals;

struct Step {
    double at_s;       // seconds after the first
    const char* what;  // a failure's text, "stored" or "new file"
    std::vector<std::string> lines;
};

void Play(const std::vector<Step>& steps) {
    FailureReport report(1min);
    const FailureReport::Clock::time_point start{};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.at_s) + " s: " + step.what);
        const auto now = start + std::chrono::duration_cast<FailureReport::Clock::duration>(
                                     std::chrono::duration<double>(step.at_s));
        const std::string what = step.what;
        if (what == "new file") {
            report.NewFile();
            continue;
        }
        const QStringList lines = what == "stored" ? report.Stored(now) : report.Failed(step.what, now);
        std::vector<std::string> got;
        for (const QString& line : lines) got.push_back(line.toStdString());
        EXPECT_EQ(got, step.lines);
    }
}

TEST(FailureReport, ARefusalOfEveryResultIsToldOnceThenCountedOnceAMinute) {
    std::vector<Step> steps{{0, "no file", {"no file"}}};
    // 20 a second for three minutes: a count line at each full minute.
    for (int i = 1; i <= 3 * 60 * 20 + 10; ++i) {
        Step step{i / 20.0, "no file", {}};
        if (i % (60 * 20) == 0)
            step.lines = {"BeamDataContainer: 1200 more results not stored in the last 60 s: no file"};
        steps.push_back(step);
    }
    steps.push_back({181, "stored", {"BeamDataContainer: results stored again after 10 more not stored: no file"}});
    Play(steps);
}

TEST(FailureReport, EveryOtherResultRefusedIsCountedNotToldEachTime) {
    std::vector<Step> steps{{0, "disk full", {"disk full"}}, {0.05, "stored", {}}};
    // Ten a second each for two minutes: a count line at each full minute.
    for (int i = 1; i <= 1200; ++i) {
        Step step{i * 0.1, "disk full", {}};
        if (i % 600 == 0) step.lines = {"BeamDataContainer: 600 more results not stored in the last 60 s: disk full"};
        steps.push_back(step);
        steps.push_back({i * 0.1 + 0.05, "stored", {}});
    }
    Play(steps);
}

TEST(FailureReport, AnotherFailureOrFileIsToldWithTheCountBeforeItAndAQuietMinuteEndsIt) {
    Play({{0, "no file", {"no file"}},
          {1, "no file", {}},
          {2, "no file", {}},
          {3, "no table", {"no table (before it 2 more not stored: no file)"}},
          {4, "no table", {}},
          {5, "stored", {"BeamDataContainer: results stored again after 1 more not stored: no table"}},
          {6, "stored", {}},
          {70, "stored", {}},
          // A minute of stored results later the same failure is new again.
          {71, "no table", {"no table"}},
          {72, "no table", {}},
          // In another file it is told again, with the count before it.
          {73, "new file", {}},
          {74, "no table", {"no table (before it 1 more not stored: no table)"}},
          {75, "no table", {}}});
}

}  // namespace
