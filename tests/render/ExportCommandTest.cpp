// SPDX-License-Identifier: GPL-3.0-or-later
// zinplio-export run as a user runs it: the built binary on a small recording.
#include "render/ExportTestRecording.h"

#include "media/MediaTestSupport.h"

#include "base/AppInfo.h"
#include "camera/Backgrounds.h"
#include "i18n/L.h"
#include "recording/RecordingEdits.h"
#include "render/ExportDestination.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;

// Runs the built export program as a separate process and judges it by its exit code, its two
// output streams and the files it leaves. Most tests go through runTool, which waits for the end;
// the tests that kill an export start it themselves and wait until its working file can be seen,
// and the progress bar test runs it on a pseudo-terminal. The fixture writes a fresh half-second
// recording for each test, and many expected numbers follow from its size and length. Exit code 0
// stands for success, 1 for a failed export and 2 for bad arguments.
const std::string kTool = std::string(ZIN_BINARY_DIR) + "/bin/zinplio-export";

struct ToolRun {
    // Stays -1 for a run that did not end normally, for example one ended by a signal, so it
    // cannot be confused with the codes the tests expect.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Without a prefix the program is started directly. With one, the arguments still travel as
// separate words and never become part of the shell text, so spaces and quotes in paths need no
// escaping.
ToolRun runTool(const std::vector<std::string>& arguments, const std::string& prefix = {}) {
    QProcess process;
    QStringList list;
    if (prefix.empty()) {
        process.setProgram(QString::fromStdString(kTool));
        for (const std::string& argument : arguments) {
            list << QString::fromStdString(argument);
        }
    } else {
        // A shell sets up the process first (limits, signals), then becomes the tool.
        std::string command = prefix + "; exec \"$0\" \"$@\"";
        process.setProgram("/bin/sh");
        // After -c and its command, sh takes the next word as $0 and the rest as $@, so the tool's
        // path comes first here. Because of exec the tool replaces the shell, and the exit status
        // read below is the tool's own.
        list << "-c" << QString::fromStdString(command) << QString::fromStdString(kTool);
        for (const std::string& argument : arguments) {
            list << QString::fromStdString(argument);
        }
    }
    process.setArguments(list);
    process.start();
    // Exit status and output are complete only once the process has finished, so this wait has to
    // come before they are read. The limit is four minutes.
    EXPECT_TRUE(process.waitForFinished(240'000)) << "zinplio-export did not finish";
    ToolRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// A set, so comparisons do not depend on the order in which the directory lists its entries.
// Subfolders are included, by name only.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) {
        result.insert(entry.path().filename().string());
    }
    return result;
}

// Starts zinplio-export of a 5 s recording made in `dir` into `outFolder`/clip.mp4, and
// waits until its working file shows there. False when the export ended first.
bool startExportAndSeeItsWorkingFile(QProcess& process, const fs::path& dir,
                                     const fs::path& outFolder) {
    test::ExportTestMovie movie;
    // 150 frames at 30 per second make the 5 seconds; the extra length gives the polling below
    // time to catch the export while it still runs.
    movie.frameTimes = test::exportTestTimes(150, 30);
    movie.duration = 5.0;
    const PlioRecording longer = test::writeExportTestRecording(dir, movie);
    process.start(QString::fromStdString(kTool),
                  {QString::fromStdString(longer.folder.string()),
                   QString::fromStdString((outFolder / "clip.mp4").string())});
    if (!process.waitForStarted()) {
        return false;
    }
    // Polls up to 3000 times with 10 ms pauses, so for at least 30 seconds, and stops early when
    // the process ends. Running out of polls also gives false.
    for (int i = 0; i < 3000 && process.state() == QProcess::Running; ++i) {
        const std::set<std::string> seen = names(outFolder);
        // A name ending in .part marks the working file; the final clip.mp4 does not count.
        if (std::any_of(seen.begin(), seen.end(),
                        [](const std::string& name) { return name.ends_with(".part"); })) {
            return true;
        }
        QThread::msleep(10);
    }
    return false;
}

class ExportCommandTest : public ::testing::Test {
protected:
    // 15 frames at 30 per second last 0.5 s. Exports run at 60 frames per second, so the whole
    // recording comes out as 30 packets. The recording goes into “rec”, which is then the only
    // entry in the temporary folder; the failure test relies on that.
    void SetUp() override {
        test::ExportTestMovie movie;
        movie.frameTimes = test::exportTestTimes(15, 30);
        movie.duration = 0.5;
        movie.tones = {test::ExportTestTone{.kind = "system", .end = 0.5}};
        m_recording = test::writeExportTestRecording(m_dir / "rec", movie);
    }

    test::MediaTempDir m_dir;
    PlioRecording m_recording;
};

TEST_F(ExportCommandTest, ExportsWithTheFlagsGivenAndPrintsPercentages) {
    const fs::path out = m_dir / "out.mp4";
    const ToolRun run = runTool({m_recording.folder.string(), out.string(), "--format", "original",
                                 "--no-system-audio", "--zoom", "2.5", "--background", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Not a terminal: one plain percentage a line, 0% first and 100% last.
    std::istringstream lines(run.out);
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(
            QRegularExpression("^[0-9]{1,3}%$").match(QString::fromStdString(line)).hasMatch())
            << line;
        printed.push_back(line);
    }
    // front() and back() below need a non-empty list, and at least two lines are needed to tell
    // the first from the last.
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed.front(), "0%");
    EXPECT_EQ(printed.back(), "100%");

    // --format original: the recording's own size; --no-system-audio: no sound.
    const std::vector<test::ProbedStream> streams = test::probe(out);
    // A single stream means that the sound was left out, not just silenced.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].width, 160);
    EXPECT_EQ(streams[0].height, 120);
    // 0.5 s at 60 frames per second gives 30 packets, although the source has only 15 frames.
    EXPECT_EQ(streams[0].packets, 30);

    // Defaults keep the sound and the vertical frame.
    const fs::path vertical = m_dir / "vertical.mp4";
    ASSERT_EQ(runTool({m_recording.folder.string(), vertical.string()}).exitCode, 0);
    const std::vector<test::ProbedStream> both = test::probe(vertical);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].width, 1080);
    EXPECT_EQ(both[0].height, 1920);
    EXPECT_EQ(both[1].codec, "aac");
}

// Quiet by default (above: nothing on stderr); --verbose or QT_LOGGING_RULES bring the
// export's settings and timing, and --help offers the option.
TEST_F(ExportCommandTest, VerboseLogsTheSettingsAndTiming) {
    const fs::path out = m_dir / "out.mp4";
    // The switch is tried after and before the positional arguments, to show that its place does
    // not matter. The third case gives no switch and sets the logging rule in the environment,
    // which the shell prefix exports before it becomes the tool.
    const struct {
        std::vector<std::string> arguments;
        std::string prefix;
    } cases[] = {
        {{m_recording.folder.string(), out.string(), "--format", "original", "--verbose"}, {}},
        {{"--verbose", m_recording.folder.string(), out.string(), "--format", "original"}, {}},
        {{m_recording.folder.string(), out.string(), "--format", "original"},
         "export QT_LOGGING_RULES=zinplio.render.info=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix.empty() ? c.arguments.back() : c.prefix);
        // Each case writes to the same path, so the earlier result is removed first.
        fs::remove_all(out);
        const ToolRun run = runTool(c.arguments, c.prefix);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("zinplio.render: export settings: format original, "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("zinplio.render: exporting 160x120, 30 frames"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("zinplio.render: exported 30 frames in "), std::string::npos)
            << run.err;
        // Percentages stay on stdout.
        EXPECT_NE(run.out.find("100%"), std::string::npos) << run.out;
    }
    const ToolRun help = runTool({"--help"});
    EXPECT_NE(help.out.find("  --verbose "), std::string::npos) << help.out;
}

TEST_F(ExportCommandTest, AKillDuringTheExportLeavesNoWorkingFile) {
    const fs::path outFolder = m_dir / "out";
    fs::create_directory(outFolder);
    // Both signals ask a program to end and can be caught. The recording folder carries the signal
    // number in its name, so the second round does not write into the first one's.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QProcess process;
        // Once the working file exists, the tool is ended as a terminal would.
        ASSERT_TRUE(startExportAndSeeItsWorkingFile(
            process, m_dir / ("long" + std::to_string(signal)), outFolder))
            << "the export ended before a working file was seen";
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(60'000));
        // QProcess reports CrashExit for a process ended by a signal. The tool must therefore
        // clean up and still die of the signal, instead of turning it into an ordinary exit code.
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << "ended by the signal";
        // The folder must be entirely empty: no working file, no lock file and no half-finished
        // clip.mp4.
        EXPECT_EQ(names(outFolder), std::set<std::string>{});
    }
}

// SIGKILL leaves no chance to clean up: the next export into the folder removes what a
// dead export left there, and never the working file of one that is alive (here, one
// of this process).
TEST_F(ExportCommandTest, TheNextExportRemovesWhatAKilledOneLeftButNotALiveOnesFile) {
    const fs::path outFolder = m_dir / "out";
    fs::create_directory(outFolder);
    QProcess process;
    ASSERT_TRUE(startExportAndSeeItsWorkingFile(process, m_dir / "long", outFolder))
        << "the export ended before a working file was seen";
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(60'000));
    // Noted before the next export runs, so that the end of the test can look for exactly these
    // names. If nothing were left, that search would prove nothing, hence the fatal check.
    const std::set<std::string> leftovers = names(outFolder);
    ASSERT_FALSE(leftovers.empty());
    // The final name must not appear for an unfinished export.
    EXPECT_EQ(leftovers.count("clip.mp4"), 0u);

    // A live export of our own, and a working file of unknown origin (no lock file).
    ExportDestination live(outFolder / "live.mp4");
    // The destination object lives until the end of the test, so its file still belongs to a
    // running process while the next export cleans the folder.
    std::ofstream(live.workingFile()) << "being written";
    std::ofstream(outFolder / ".zinplio-export-1-0.part") << "whose?";

    // A plain successful export into the same folder is all it takes to trigger the cleaning.
    ASSERT_EQ(runTool({m_recording.folder.string(), (outFolder / "next.mp4").string()}).exitCode,
              0);
    std::set<std::string> expected{"next.mp4", ".zinplio-export-1-0.part",
                                   live.workingFile().filename().string()};
    std::set<std::string> after = names(outFolder);
    // Lock files are left out of this comparison. Those of the dead export are still covered,
    // because the loop below checks every name it left, whatever its ending.
    std::erase_if(after, [](const std::string& name) { return name.ends_with(".lock"); });
    EXPECT_EQ(after, expected);
    for (const std::string& name : leftovers) {
        EXPECT_FALSE(fs::exists(outFolder / name)) << name;
    }
}

TEST_F(ExportCommandTest, FFmpegsOwnLinesStayOffTheTerminal) {
    // Truncated and replaced with plain text, the movie makes FFmpeg's reader fail, which is when
    // it would log lines of its own.
    std::ofstream(m_recording.videoURL, std::ios::trunc) << "this is not a movie at all";
    const ToolRun run = runTool({m_recording.folder.string(), (m_dir / "out.mp4").string()});
    EXPECT_NE(run.exitCode, 0);
    // Pieces of FFmpeg's own log lines: a complaint about the missing index, and the bracketed
    // reader name it puts in front.
    EXPECT_EQ(run.err.find("moov atom"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("[mov,mp4"), std::string::npos) << run.err;
}

// The line of `text` holding `part`, or "" when there is none.
std::string lineWith(const std::string& text, const std::string& part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) {
        return {};
    }
    // Searches backwards from the match for the line feed before it. In "a\nbc\n" with part "c",
    // the match is at 3 and the line feed at 1, so the line starts at 2 and runs to the next line
    // feed at 4, giving "bc".
    const std::size_t start = text.rfind('\n', at);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    // On a last line without a line feed, find returns npos; the length is then far too large and
    // substr cuts it at the end of the text.
    return text.substr(from, text.find('\n', at) - from);
}

TEST_F(ExportCommandTest, BadArgumentsPrintTheUsage) {
    const std::string folder = m_recording.folder.string();
    const std::string out = (m_dir / "out.mp4").string();
    // Valid backgrounds run from 0 to one less than the count, so the count itself is the first
    // number past the end. Both come from the preset list, so adding a preset needs no change
    // here.
    const std::string presets = std::to_string(Backgrounds::presets().size());
    const std::string lastPreset = std::to_string(Backgrounds::presets().size() - 1);
    struct Case {
        std::vector<std::string> arguments;
        std::string why; // said after "zinplio-export: "
    };
    // Number parsing is strict: nan and inf are refused, and --trim takes no exponent, so 0:1e-1
    // fails although it would mean 0.1. A trim must also have its start strictly before its end,
    // which rules out 0.2:0.2.
    const Case cases[] = {
        {{}, "a recording folder and an output file are needed"},
        {{folder}, "a recording folder and an output file are needed"},
        {{folder, out, "extra"}, "too many arguments"},
        {{folder, out, "--format", "square"}, "--format must be"},
        {{folder, out, "--format"}, "missing value after"},
        {{folder, out, "--zoom", "two"}, "--zoom needs a number from 1.3 to 3.0"},
        {{folder, out, "--zoom", "nan"}, "--zoom needs a number"},
        {{folder, out, "--zoom", "-1"}, "--zoom needs a number"},
        // The editor's range is refused beyond its ends, not clamped.
        {{folder, out, "--zoom", "1.29"}, "--zoom needs a number from 1.3 to 3.0, not \"1.29\""},
        {{folder, out, "--zoom", "3.01"}, "--zoom needs a number from 1.3 to 3.0, not \"3.01\""},
        {{folder, out, "--zoom", "inf"}, "--zoom needs a number"},
        {{folder, out, "--background", "1.5"}, "--background needs a whole number"},
        {{folder, out, "--background", presets},
         "--background needs a whole number from 0 to " + lastPreset + ", not \"" + presets + "\""},
        {{folder, out, "--background", "-1"}, "--background needs a whole number from 0 to"},
        {{folder, out, "--no-sound"}, "unknown argument: --no-sound"},
        {{folder, out, "--trim"}, "missing value after"},
        {{folder, out, "--trim", "0.1"},
         "--trim needs START:END, seconds from the recording's "
         "start with START before END, not \"0.1\""},
        {{folder, out, "--trim", "0.3:0.1"}, "--trim needs START:END"},
        {{folder, out, "--trim", "0.2:0.2"}, "--trim needs START:END"},
        {{folder, out, "--trim", "-0.1:0.2"}, "--trim needs START:END"},
        {{folder, out, "--trim", ":0.2"}, "--trim needs START:END"},
        {{folder, out, "--trim", "0.1:"}, "--trim needs START:END"},
        {{folder, out, "--trim", "0.1:0.2:0.3"}, "--trim needs START:END"},
        {{folder, out, "--trim", "a:b"}, "--trim needs START:END"},
        {{folder, out, "--trim", "nan:0.2"}, "--trim needs START:END"},
        {{folder, out, "--trim", "0:inf"}, "--trim needs START:END"},
        {{folder, out, "--trim", "0:1e-1"}, "--trim needs START:END"},
        // The recording lasts 0.5 s: a trim past its end is refused once it is loaded.
        {{folder, out, "--trim", "0.1:0.75"},
         "--trim ends at 0.75 s, after the end of the recording at 0.5 s"},
        {{folder, out, "--no-edits", "--trim", "0.25:0.6"}, "--trim ends at 0.6 s"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.arguments);
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += argument + " ";
        }
        // 2 marks wrong usage and differs from the 1 of a failed export. It also holds for a trim
        // past the end, which only shows once the recording is loaded.
        EXPECT_EQ(run.exitCode, 2) << shown;
        // rfind with position 0 matches only at the very start, so this asks whether the line
        // begins with the program name and the reason. If no line holds the reason, lineWith gives
        // an empty string and the check fails.
        EXPECT_EQ(lineWith(run.err, c.why).rfind("zinplio-export: " + c.why, 0), 0u)
            << shown << "\n"
            << run.err;
        EXPECT_NE(run.err.find("usage: zinplio-export FOLDER OUT.mp4"), std::string::npos) << shown;
        EXPECT_EQ(run.out, "") << shown;
    }
    // All cases share this output path, so one look at the end covers every refused run.
    EXPECT_FALSE(fs::exists(out));

    const ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: zinplio-export"), std::string::npos);
}

// The folder's edits.json trims the export unless --no-edits; --trim replaces its trim.
// A file that cannot be used is said once on stderr, and the whole recording exported.
TEST_F(ExportCommandTest, UsesTheFoldersEditsUnlessToldOtherwise) {
    const fs::path edits = m_recording.folder / "edits.json";
    // The previous case may have left a file or a folder under this name, so whatever is there
    // goes first. The trim from 0.1 to 0.35 s keeps 0.25 s, which is 15 frames at 60 per second.
    const auto writeEdits = [&] {
        fs::remove_all(edits);
        RecordingEdits{.trim = Trim{0.1, 0.35}}.write(m_recording.folder);
    };
    // Well-formed JSON whose start is a text instead of a number, so it fails on its content and
    // not on its syntax.
    const auto damage = [&] {
        fs::remove_all(edits);
        std::ofstream(edits) << R"({"version":1,"trim":{"start":"soon"}})";
    };
    const auto makeFolder = [&] {
        fs::remove_all(edits);
        fs::create_directory(edits);
    };
    // The second placeholder is the detailed reason, which this test does not fix. A control
    // character takes its place, and cutting the text there leaves only the part that has to
    // match.
    const std::string marked =
        L("Bỏ qua các chỉnh sửa trong “%@”: tệp bị hỏng (%@).", edits.string(), "\x01");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> options;
        int packets;
        std::string err; // the start of stderr's only line, or "" for nothing
    };
    // Packets are the kept seconds times 60: 0 to 0.2 gives 12, 0.05 to 0.5 gives 27, and 0.25 to
    // 0.5 gives 15. With --no-edits even a damaged file brings no warning, while a folder in its
    // place is reported although --trim overrides its trim.
    const std::vector<Case> cases = {
        {"no edits.json", [&] { fs::remove_all(edits); }, {}, 30, ""},
        {"its trim", writeEdits, {}, 15, ""},
        {"--no-edits", writeEdits, {"--no-edits"}, 30, ""},
        {"--trim instead of its trim", writeEdits, {"--trim", "0:0.2"}, 12, ""},
        {"--trim and --no-edits", writeEdits, {"--no-edits", "--trim", "0.05:0.5"}, 27, ""},
        {"a damaged file", damage, {}, 30, marked.substr(0, marked.find('\x01'))},
        {"a damaged file left out", damage, {"--no-edits"}, 30, ""},
        {"a folder in its place",
         makeFolder,
         {"--trim", "0.25:0.5"},
         15,
         L("Bỏ qua các chỉnh sửa trong “%@”: đó không phải là một tệp thường.", edits.string())},
    };
    const fs::path out = m_dir / "out.mp4";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        std::vector<std::string> arguments{m_recording.folder.string(), out.string(), "--format",
                                           "original"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
            // Exactly one line feed means that the warning was printed once and nothing else was.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        // Takes the last line of the output. The search starts one character before the final line
        // feed, so it finds the one that ends the line before.
        EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), "100%\n");
        const std::vector<test::ProbedStream> streams = test::probe(out);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].packets, c.packets);
        // The duration must agree with the packet count at 60 frames per second to within a
        // millisecond, so the file has no gap or leftover at the cut.
        EXPECT_NEAR(MediaAsset(out).durationSeconds(), c.packets / 60.0, 1e-3);
    }
}

TEST_F(ExportCommandTest, TakesTheEndsOfTheEditorsRangesAndTellsItsVersion) {
    const std::string lastPreset = std::to_string(Backgrounds::presets().size() - 1);
    // Both ends of each range are valid values; the usage test refuses those just outside, such as
    // 1.29, 3.01 and the preset count.
    const std::pair<std::string, std::string> ends[] = {{"1.3", "0"}, {"3.0", lastPreset}};
    for (const auto& [zoom, background] : ends) {
        const fs::path out = m_dir / ("zoom-" + zoom + ".mp4");
        const ToolRun run = runTool({m_recording.folder.string(), out.string(), "--format",
                                     "original", "--zoom", zoom, "--background", background});
        EXPECT_EQ(run.exitCode, 0) << zoom << " " << background << "\n" << run.err;
        EXPECT_TRUE(fs::exists(out)) << zoom;
    }

    // With an empty version the comparison below would pass without proving anything.
    ASSERT_FALSE(AppInfo::version().empty());
    const ToolRun version = runTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "zinplio-export " + AppInfo::version() + "\n");
}

TEST_F(ExportCommandTest, FailuresPrintTheMessageAndLeaveNoFile) {
    const fs::path out = m_dir / "out.mp4";
    // A folder that does not exist gets the same message as one without a movie. L() is looked up
    // in the test's process, so the test and the tool have to arrive at the same language.
    const ToolRun missing = runTool({(m_dir / "nowhere").string(), out.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, L("Không thấy video.mov trong thư mục này.") + "\n");

    // Files may not grow past 4 KiB: the writer fails part way.
    const ToolRun failed =
        runTool({m_recording.folder.string(), out.string()}, "trap '' XFSZ; ulimit -f 4");
    // Ignoring XFSZ carries over through exec, so going past the size limit makes the write fail
    // with an error instead of killing the tool. That is why an ordinary exit code of 1 is
    // expected and not -1.
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_FALSE(failed.err.empty());
    // Only the recording folder may remain: no output, no working file and no lock file.
    EXPECT_EQ(names(m_dir.path()), (std::set<std::string>{"rec"}));
}

// Files the tool cannot use are named, with the reason in plain words rather than the
// system's or FFmpeg's bare text.
TEST_F(ExportCommandTest, UnusableMoviesAreNamedWithAPlainReason) {
    const fs::path out = m_dir / "out.mp4";
    const fs::path movie = m_recording.folder / "video.mov";
    // spoil breaks the movie and mend restores it, so that each case starts from a usable
    // recording. The prefix goes to runTool and may change the user the tool runs as.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string prefix;
        std::string expected;
        std::function<void()> mend;
    };
    // The intact movie is kept in memory as the source for both the spoilt copy and the repair.
    std::string bytes;
    {
        std::ifstream in(movie, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto writeMovie = [&](std::string content) {
        std::ofstream(movie, std::ios::binary | std::ios::trunc) << content;
    };
    // Root reads any file whatever its mode: the tool then runs as nobody.
    const std::string asOther =
        ::geteuid() == 0
            ? "exec setpriv --reuid=nobody --regid=nogroup --clear-groups \"$0\" \"$@\""
            : "true";
    const std::vector<Case> cases = {
        {"a video track no decoder reads",
         [&] {
             std::string spoilt = bytes;
             // The replacement has the same length, so sizes and offsets inside the file stay
             // valid and only the codec name becomes unknown. The next search may start at the
             // same place, because that spot no longer matches.
             for (std::size_t at = spoilt.find("avc1"); at != std::string::npos;
                  at = spoilt.find("avc1", at)) {
                 spoilt.replace(at, 4, "zzzz");
             }
             writeMovie(spoilt);
         },
         "",
         L("“%@” có rãnh hình ở định dạng mà phiên bản này không giải mã được.", movie.string()),
         [&] { writeMovie(bytes); }},
        {"a movie the user may not read",
         [&] {
             // Another user has to get through the temporary folder and the recording folder, so
             // both are opened up. Only the movie itself loses its permissions, which makes it the
             // one thing that can fail.
             fs::permissions(m_dir.path(), fs::perms::all);
             fs::permissions(m_recording.folder, fs::perms::all);
             fs::permissions(movie, fs::perms::none);
         },
         asOther, L("Không đọc được “%@”: không có quyền truy cập.", movie.string()),
         [&] { fs::permissions(movie, fs::perms::owner_read | fs::perms::owner_write); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        // For a root test run the prefix has an exec of its own, so the shell turns into setpriv
        // at once and the exec that runTool appends is never reached. Otherwise the prefix is
        // “true”, which does nothing.
        const ToolRun run = runTool({m_recording.folder.string(), out.string()}, c.prefix);
        // Repaired before any check, so a failed expectation cannot leave the movie spoilt for the
        // next case.
        c.mend();
        EXPECT_EQ(run.exitCode, 1);
        // The last line: one run as another user may first warn about its settings.
        const std::size_t lineStart =
            run.err.size() < 2 ? std::string::npos : run.err.rfind('\n', run.err.size() - 2);
        // Compares from just after the line feed that precedes the last line, or from the start
        // when there is only one line. Outputs shorter than two characters are handled apart,
        // because size() - 2 would wrap around for them.
        EXPECT_EQ(run.err.substr(lineStart == std::string::npos ? 0 : lineStart + 1),
                  c.expected + "\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(ExportCommandTest, ATerminalGetsAProgressBar) {
    const fs::path out = m_dir / "out.mp4";
    // Everything the child needs is made before the fork: after it, only exec.
    const std::string folder = m_recording.folder.string();
    const std::string output = out.string();
    int terminal = -1;
    // forkpty gives the child a new terminal as its standard input, output and error, and gives
    // the parent the other end. To the tool this looks like a user's terminal, so it draws the bar
    // instead of plain lines.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // execl reads its arguments until a null pointer, and in a variadic call that pointer
        // needs the cast to have the right type. It returns only on failure.
        execl(kTool.c_str(), kTool.c_str(), folder.c_str(), output.c_str(), "--format", "original",
              static_cast<char*>(nullptr));
        // Leaves at once, without running exit handlers or flushing buffers copied from the test
        // process. The code 127 then shows up in the status check below.
        _exit(127);
    }
    std::string shown;
    char chunk[4096];
    for (;;) {
        // The output has to be drained before waiting for the child: a terminal buffers only a
        // little, and a tool blocked on a full one would never exit.
        const ssize_t n = read(terminal, chunk, sizeof chunk);
        if (n <= 0) {
            break; // EIO once the tool has exited and closed its side
        }
        shown.append(chunk, static_cast<std::size_t>(n));
    }
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so a death by signal stops the test
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << shown;

    // Redrawn in place: carriage returns, a bar, the rate and the time left.
    EXPECT_NE(shown.find('\r'), std::string::npos);
    // The finished bar is 30 marks wide, followed by 100%, a frame rate and no time left.
    EXPECT_TRUE(QRegularExpression(R"(\[#{30}\] 100%\s+[0-9.]+ fps\s+0:00 left)")
                    .match(QString::fromStdString(shown))
                    .hasMatch())
        << shown;
    EXPECT_TRUE(fs::exists(out));
}

} // namespace
} // namespace zin
