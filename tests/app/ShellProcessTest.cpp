// SPDX-License-Identifier: GPL-3.0-or-later
// The shell as whole processes: quitting on the session's signals, and one copy per
// session bus. The children are built from the application's own pieces
// (helpers/AppChild.cpp) and run in the same virtual desktop.
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zin {
namespace {

// The path is fixed at compile time by joining string literals. Every test here runs this one
// binary, and the first argument picks its mode: `quit`, `instance` or `app`.
const QString child = QStringLiteral(ZIN_BINARY_DIR "/bin/plio_app_child");

// Reads the child's output into `seen` until it holds `line` (a whole line).
bool waitForLine(QProcess& process, QByteArray& seen, const QByteArray& line) {
    // qWaitFor keeps this process's event loop turning while it polls, which is how the child's
    // output reaches the QProcess. It gives up after 10 seconds and returns false.
    return QTest::qWaitFor(
        [&] {
            // Reading drains the process's buffer, so the caller must pass the same `seen` on each
            // call for a child or earlier lines are lost. A line already in `seen` satisfies the
            // wait at once, so this cannot wait for a repeat of it.
            seen += process.readAllStandardOutput();
            // Comparing whole pieces keeps "recording stopped" from passing as "recording".
            return seen.split('\n').contains(line);
        },
        10000);
}

class ShellProcessTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a child that was not built
    // is reported by its path instead of as a failed start.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(child.toStdString())) << child.toStdString();
    }
};

TEST_F(ShellProcessTest, SessionSignalsQuitThroughTheEventLoopAndFinishTheRecording) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // The pid separates concurrent test runs and the signal number separates the rounds: pid
        // 4000 with SIGTERM (15) gives plio-quit-4000-15.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("plio-quit-" + std::to_string(::getpid()) + "-" + std::to_string(signal));
        std::filesystem::create_directories(folder);
        QProcess process;
        process.start(child, {QStringLiteral("quit"), QString::fromStdString(folder.string())});
        ASSERT_TRUE(process.waitForStarted(10000));
        QByteArray seen;
        // The signal must wait for this line. Sent earlier, it could arrive before the recording
        // runs, and the exact output expected below would not appear.
        ASSERT_TRUE(waitForLine(process, seen, "recording")) << seen.toStdString();
        ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(10000));
        // waitForLine has already taken the first part of the output, so the rest is appended to
        // make `seen` the complete text for the comparison.
        seen += process.readAllStandardOutput();
        // A signal left to its default action would end the child as CrashExit. A normal exit with
        // code 0 shows that the child handled it.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << seen.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << seen.toStdString();
        // The termination stop ran before the loop's end returned to main().
        EXPECT_EQ(seen, QByteArray("recording\nrecording stopped\nloop ended\n"));
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

TEST_F(ShellProcessTest, ASecondCopyLeavesAndBringsTheFirstForward) {
    const QString name = QStringLiteral("zin.plio.test.p%1").arg(::getpid());
    QProcess first;
    first.start(child, {QStringLiteral("instance"), name});
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray firstSeen;
    ASSERT_TRUE(waitForLine(first, firstSeen, "ready")) << firstSeen.toStdString();

    QProcess second;
    second.start(child, {QStringLiteral("instance"), name});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray("already running\n"));
    // The first copy may print this after the second has already left, so it is waited for rather
    // than read once.
    EXPECT_TRUE(waitForLine(first, firstSeen, "activated")) << firstSeen.toStdString();

    // Once the first has gone, the name is free for the next launch.
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGTERM), 0);
    // The third launch must not start until the first has ended, or it could still find the name
    // taken.
    ASSERT_TRUE(first.waitForFinished(10000));
    QProcess third;
    third.start(child, {QStringLiteral("instance"), name});
    QByteArray thirdSeen;
    EXPECT_TRUE(waitForLine(third, thirdSeen, "ready")) << thirdSeen.toStdString();
    // How the third copy ends is not under test. Waiting after the kill keeps the QProcess from
    // being destroyed while its child still runs.
    third.kill();
    third.waitForFinished(10000);
}

// The application's launch in a child: a first copy under `name` with countdown steps of
// `step`, or a later launch with `arguments` that is expected to leave.
class LaunchTest : public ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        // Counts the tests within this process. With the pid it gives each one its own folder and
        // bus name: for pid 4000, the first test gets plio-launch-4000-1 and
        // zin.plio.test.l4000x1.
        static int serial = 0;
        m_folder = std::filesystem::temp_directory_path() /
                   ("plio-launch-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(m_folder);
        name = QStringLiteral("zin.plio.test.l%1x%2").arg(::getpid()).arg(serial);
    }
    void TearDown() override {
        // Tests that never start `first` must skip this: processId() would be 0, and kill(0,
        // SIGTERM) signals the caller's whole process group, the test runner included.
        if (first.state() != QProcess::NotRunning) {
            ::kill(pid_t(first.processId()), SIGTERM);
            first.waitForFinished(10000);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

    QStringList appArguments(int stepMs, const QStringList& extra = {}) const {
        // The order is mode, bus name, folder, step, then the options under test. Every launch in
        // a test shares `name`, which is how a later one finds the first copy.
        return QStringList{QStringLiteral("app"), name, QString::fromStdString(m_folder.string()),
                           QString::number(stepMs)} +
               extra;
    }

    // A failed ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    void startFirst(int stepMs) {
        first.start(child, appArguments(stepMs));
        ASSERT_TRUE(first.waitForStarted(10000));
        ASSERT_TRUE(waitForLine(first, firstSeen, "ready")) << firstSeen.toStdString();
    }

    struct Outcome {
        // Stays -1 when the launch timed out or crashed, so it matches none of the exit codes the
        // tests expect.
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Outcome launch(const QStringList& arguments) {
        QProcess later;
        later.start(child, appArguments(1, arguments));
        Outcome outcome;
        // A launch that becomes a running copy itself does not leave. It is killed after 10
        // seconds and the default Outcome is returned, without its output.
        if (!later.waitForFinished(10000)) {
            later.kill();
            later.waitForFinished(10000);
            return outcome;
        }
        // exitCode() is meaningful only after a normal exit.
        outcome.exitCode = later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
        outcome.out = later.readAllStandardOutput();
        outcome.err = later.readAllStandardError();
        return outcome;
    }

    // What the first copy has printed so far, after `ready`.
    QByteArray firstSince() {
        firstSeen += first.readAllStandardOutput();
        // 6 is the length of "ready\n": "ready\ncountdown 3\n" gives "countdown 3\n". This relies
        // on startFirst having already seen that line.
        return firstSeen.mid(firstSeen.indexOf("ready\n") + 6);
    }

    QString name;
    QProcess first;
    QByteArray firstSeen;

private:
    std::filesystem::path m_folder;
};

TEST_F(LaunchTest, ToggleRecordingStartsTheCountdownAndCancelsIt) {
    // Steps long enough that the second request comes during the countdown.
    ASSERT_NO_FATAL_FAILURE(startFirst(20000));
    const Outcome start = launch({QStringLiteral("--toggle-recording")});
    EXPECT_EQ(start.exitCode, 0) << start.err.toStdString();
    // A delivered request prints nothing, unlike a plain second launch, which prints "already
    // running".
    EXPECT_EQ(start.out, QByteArray());
    // The second request must meet a countdown in progress, so the test waits for its first step
    // before sending it.
    ASSERT_TRUE(waitForLine(first, firstSeen, "countdown 3")) << firstSeen.toStdString();

    const Outcome cancel = launch({QStringLiteral("--toggle-recording")});
    EXPECT_EQ(cancel.exitCode, 0) << cancel.err.toStdString();
    ASSERT_TRUE(waitForLine(first, firstSeen, "idle")) << firstSeen.toStdString();
    // Neither request brought the copy forward as a launch does.
    EXPECT_EQ(firstSince(), QByteArray("countdown 3\nidle\n"));
}

TEST_F(LaunchTest, ToggleRecordingStopsARunningRecording) {
    // Steps of 1 ms let the countdown run out almost at once, so the second request meets a
    // recording instead of a countdown.
    ASSERT_NO_FATAL_FAILURE(startFirst(1));
    ASSERT_EQ(launch({QStringLiteral("--toggle-recording")}).exitCode, 0);
    ASSERT_TRUE(waitForLine(first, firstSeen, "recording")) << firstSeen.toStdString();

    const Outcome stop = launch({QStringLiteral("--toggle-recording")});
    EXPECT_EQ(stop.exitCode, 0) << stop.err.toStdString();
    // "idle" is printed before this line, so waiting for the later of the two makes the full
    // comparison below complete.
    ASSERT_TRUE(waitForLine(first, firstSeen, "recording stopped")) << firstSeen.toStdString();
    EXPECT_EQ(firstSince(), QByteArray("countdown 3\ncountdown 2\ncountdown 1\nrecording\n"
                                       "idle\nrecording stopped\n"));
}

TEST_F(LaunchTest, ToggleRecordingWithoutARunningCopySaysSoAndFails) {
    const Outcome outcome = launch({QStringLiteral("--toggle-recording")});
    // Code 1 means there was no copy to ask; an unknown option gives 2 instead.
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, QByteArray());
    EXPECT_TRUE(outcome.err.contains("not running")) << outcome.err.toStdString();
    // It started no copy of its own: the name is still free.
    QProcess probe;
    // The probe uses the same name as the launch above. It prints "ready" only if it becomes the
    // first copy, which a leftover holder of the name would prevent.
    probe.start(child, appArguments(1));
    QByteArray seen;
    EXPECT_TRUE(waitForLine(probe, seen, "ready")) << seen.toStdString();
    probe.kill();
    probe.waitForFinished(10000);
}

TEST_F(LaunchTest, HelpAndVersionAnswerWithoutTouchingTheRunningCopy) {
    ASSERT_NO_FATAL_FAILURE(startFirst(20000));
    const struct {
        const char* argument;
        // Must match a line in full, including leading spaces, because the output is split at
        // newlines before the search.
        QByteArray expected; // a line of the output
    } cases[] = {
        {"--help", "  --toggle-recording  Ask the running ZinPlio to start a recording of the"},
        {"-h", "Usage: zinplio [option]"},
        {"--version", QByteArray("zinplio ") + ZIN_EXPECTED_VERSION},
        {"-v", QByteArray("zinplio ") + ZIN_EXPECTED_VERSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const Outcome outcome = launch({QString::fromLatin1(c.argument)});
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_TRUE(outcome.out.split('\n').contains(c.expected)) << outcome.out.toStdString();
        EXPECT_EQ(outcome.err, QByteArray());
        EXPECT_FALSE(outcome.out.contains("already running"));
    }
    // A request after them is the first thing the copy hears of.
    ASSERT_EQ(launch({QStringLiteral("--toggle-recording")}).exitCode, 0);
    // With 20-second steps the countdown stays at 3 during the comparison, so no later step can
    // slip into the output.
    ASSERT_TRUE(waitForLine(first, firstSeen, "countdown 3")) << firstSeen.toStdString();
    EXPECT_EQ(firstSince(), QByteArray("countdown 3\n"));
}

TEST_F(LaunchTest, APlainSecondLaunchBringsTheFirstForwardAndUnknownOptionsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(startFirst(20000));
    const Outcome refused = launch({QStringLiteral("--record-everything")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains("record-everything")) << refused.err.toStdString();
    // With no extra option this is a plain launch, which succeeds by handing over to the first
    // copy.
    const Outcome second = launch({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, QByteArray("already running\n"));
    ASSERT_TRUE(waitForLine(first, firstSeen, "activated")) << firstSeen.toStdString();
    // The exact match also covers the refused launch: had it reached the first copy, another line
    // would stand here beside "activated".
    EXPECT_EQ(firstSince(), QByteArray("activated\n"));
}

} // namespace
} // namespace zin
