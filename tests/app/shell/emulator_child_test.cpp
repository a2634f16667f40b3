// A real Backend against the camera emulator in a namespace pair, in a fresh
// process of this program (--emulator-child, emulator_run.cpp), started with
// --start-streaming:
// - under Xvfb, the real window: "main" fills with rising times inside an
//   open run, the screen shows the beam in the image view's colours, a
//   different colour far from it, and the plot colours in the data and error
//   plots; closing the window ends exec with 0; with MAIN_WINDOW_SCREENSHOT=<file>
//   the screenshot is kept there (scripts/refresh-screenshot.sh makes the
//   README's picture so);
// - offscreen, the profiled capture: a 2448 x 2048 colour PNG with the Turbo
//   colour of the frame's value on the beam and the target's colour across
//   its middle row.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <cstdlib>

#include <unistd.h>

#include "tests/app/shell/backend_test_support.h"

namespace {

using tavric::testing::ProgramRun;
using tavric::testing::RunProgram;

constexpr int kSkipped = 77;

// The child's "name: value" lines.
QMap<QString, QString> Lines(const QString& out) {
    QMap<QString, QString> lines;
    for (const QString& line : out.split('\n')) {
        const int colon = line.indexOf(": ");
        if (colon > 0) lines.insert(line.left(colon), line.mid(colon + 2));
    }
    return lines;
}

// A "b g r" line as three numbers (empty when absent).
QList<int> Colour(const QMap<QString, QString>& lines, const QString& name) {
    QList<int> bgr;
    for (const QString& part : lines.value(name).split(' ', Qt::SkipEmptyParts)) bgr << part.toInt();
    return bgr.size() == 3 ? bgr : QList<int>{};
}

void ExpectNear(const QList<int>& actual, const QList<int>& expected, int reach, const std::string& what) {
    ASSERT_EQ(actual.size(), 3) << what;
    ASSERT_EQ(expected.size(), 3) << what;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], reach) << what << " channel " << c;
}

ProgramRun RunChild(const QString& scenario, const QString& out, bool underXvfb) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
    const QString self = QFileInfo("/proc/self/exe").canonicalFilePath();
    const QStringList args{"--emulator-child", scenario, out, "--start-streaming"};
    if (!underXvfb) return RunProgram(self, args, env, 120000);
    env.remove("QT_QPA_PLATFORM");
    // The search for a free display starts at a number of this process's own.
    const QString first = QString::number(100 + getpid() % 800);
    return RunProgram("xvfb-run", QStringList{"-a", "-n", first, "-s", "-screen 0 1920x1080x24", self} + args, env,
                      120000);
}

// One run of the child with a scenario: the lines it printed; skipped when
// no namespace pair can be made here. Every scenario streams into an open run.
class EmulatorChild : public ::testing::Test {
protected:
    void Run(const QString& scenario, bool underXvfb) {
        ASSERT_TRUE(out.isValid());
        run = RunChild(scenario, out.path(), underXvfb);
        ASSERT_TRUE(run.finished) << run.out.toStdString() << run.err.toStdString();
        if (run.exitCode == kSkipped) GTEST_SKIP() << run.out.toStdString();
        lines = Lines(run.out);
        all = run.out.toStdString();
        EXPECT_GE(lines.value("rows").toInt(), 10) << all << run.err.toStdString();
        EXPECT_EQ(lines.value("rising"), "1") << all;
        EXPECT_EQ(lines.value("open runs"), "1") << all;
        // The open run is listed for the database window while it streams.
        EXPECT_EQ(lines.value("listed runs"), "1") << all;
    }

    QTemporaryDir out;
    ProgramRun run;
    QMap<QString, QString> lines;
    std::string all;
};

TEST_F(EmulatorChild, TheLiveWindowShowsTheBeamAndThePlotsWhileRowsArrive) {
    ASSERT_NO_FATAL_FAILURE(Run("window", true));
    if (IsSkipped()) return;
    EXPECT_TRUE(lines.value("viewer").startsWith("visible 1")) << all;
    ExpectNear(Colour(lines, "beam shown"), Colour(lines, "beam expected"), 12, "beam: " + all);
    const QList<int> beam = Colour(lines, "beam shown"), far = Colour(lines, "far shown");
    ASSERT_EQ(far.size(), 3) << all;
    ExpectNear(far, Colour(lines, "far expected"), 12, "far point: " + all);
    EXPECT_GT(std::abs(beam[0] - far[0]) + std::abs(beam[1] - far[1]) + std::abs(beam[2] - far[2]), 90) << all;
    EXPECT_GT(lines.value("data plot pixels").toInt(), 50) << all;
    EXPECT_GT(lines.value("error plot pixels").toInt(), 50) << all;
    // A beam well inside the frame is not said to be cut.
    EXPECT_EQ(lines.value("clipped warning"), "0") << all;
    EXPECT_EQ(lines.value("clipped status"), "0") << all;
    EXPECT_EQ(lines.value("clipped log lines"), "0") << all;
    EXPECT_EQ(lines.value("exec"), "0") << all;
    EXPECT_EQ(run.exitCode, 0) << all << run.err.right(3000).toStdString();
    if (const char* keep = std::getenv("MAIN_WINDOW_SCREENSHOT"); keep != nullptr && !HasFailure()) {
        QFile::remove(QString::fromLocal8Bit(keep));
        EXPECT_TRUE(QFile::copy(out.filePath("screen.png"), QString::fromLocal8Bit(keep))) << keep;
    }
}

// A beam whose integration area reaches past the frame's left edge: the image
// view and its status line say so while it streams, the log once. The
// screenshot stays in the test's folder of the build (clipped_beam.png).
TEST_F(EmulatorChild, ABeamCutByTheFramesEdgeIsSaidToBeCut) {
    ASSERT_NO_FATAL_FAILURE(Run("clipped", true));
    if (IsSkipped()) return;
    EXPECT_TRUE(lines.value("viewer").startsWith("visible 1")) << all;
    EXPECT_EQ(lines.value("clipped warning"), "1") << all;
    EXPECT_EQ(lines.value("clipped status"), "1") << all;
    EXPECT_EQ(lines.value("clipped log lines"), "1") << all;
    EXPECT_EQ(run.exitCode, 0) << all << run.err.right(3000).toStdString();
    const QString kept = QDir::current().filePath("clipped_beam.png");
    QFile::remove(kept);
    EXPECT_TRUE(QFile::copy(out.filePath("screen.png"), kept)) << kept.toStdString();
}

TEST_F(EmulatorChild, TheProfiledCaptureShowsTheFramesColoursAndTheTarget) {
    ASSERT_NO_FATAL_FAILURE(Run("capture", false));
    if (IsSkipped()) return;
    EXPECT_EQ(lines.value("capture"), "2448x2048 channels 3 depth 0") << all;
    ExpectNear(Colour(lines, "beam captured"), Colour(lines, "beam expected"), 8, "beam: " + all);
    EXPECT_EQ(Colour(lines, "middle row"), (QList<int>{236, 240, 241})) << all;
    EXPECT_EQ(lines.value("capture log lines"), "1") << all;
    EXPECT_EQ(lines.value("exec"), "0") << all;
    EXPECT_EQ(run.exitCode, 0) << all << run.err.right(3000).toStdString();
}

}  // namespace
