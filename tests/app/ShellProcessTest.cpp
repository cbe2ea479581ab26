// The shell as whole processes: quitting on the session's signals, and one copy per
// session bus. The children are built from the application's own pieces
// (helpers/AppChild.cpp) and run in the same virtual desktop.
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zin {
namespace {

const QString child = QStringLiteral(ZIN_BINARY_DIR "/bin/plio_app_child");

// Reads the child's output into `seen` until it holds `line` (a whole line).
bool waitForLine(QProcess& process, QByteArray& seen, const QByteArray& line) {
    return QTest::qWaitFor(
        [&] {
            seen += process.readAllStandardOutput();
            return seen.split('\n').contains(line);
        },
        10000);
}

class ShellProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(child.toStdString())) << child.toStdString();
    }
};

TEST_F(ShellProcessTest, SessionSignalsQuitThroughTheEventLoopAndFinishTheRecording) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("plio-quit-" + std::to_string(::getpid()) + "-" + std::to_string(signal));
        std::filesystem::create_directories(folder);
        QProcess process;
        process.start(child, {QStringLiteral("quit"), QString::fromStdString(folder.string())});
        ASSERT_TRUE(process.waitForStarted(10000));
        QByteArray seen;
        ASSERT_TRUE(waitForLine(process, seen, "recording")) << seen.toStdString();
        ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(10000));
        seen += process.readAllStandardOutput();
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
    EXPECT_TRUE(waitForLine(first, firstSeen, "activated")) << firstSeen.toStdString();

    // Once the first has gone, the name is free for the next launch.
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(10000));
    QProcess third;
    third.start(child, {QStringLiteral("instance"), name});
    QByteArray thirdSeen;
    EXPECT_TRUE(waitForLine(third, thirdSeen, "ready")) << thirdSeen.toStdString();
    third.kill();
    third.waitForFinished(10000);
}

} // namespace
} // namespace zin
