// SPDX-License-Identifier: GPL-3.0-or-later
// zinplio-record as a user runs it: a child process on the virtual desktop.
#include "media/MediaAsset.h"
#include "recording/PlioFolders.h"
#include "recording/PlioRecording.h"
#include "recording/RecordingRecovery.h"
#include "recording/TrackJournal.h"

#include "ScreenRecorderTestSupport.h"
#include "TestDesktop.h"
#include "recording/RecordingFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the recorder program as a child process and checks what its user gets: the exit status, the
// messages on stderr, the folder printed last on stdout and the files in that folder.
// RecordProcess sends the child's output to files, so a test can poll stderr for "recording into"
// while the child runs, then signal it, reap it with wait() and read the finished output. The
// recovery and failure tests list the recordings root before and after a run, to find the one new
// folder or to show that none was made. The child is given this process's environment.
extern char** environ;

namespace zin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tests assert that this program exists before they spawn it, so a missing build gives a clear
// message.
const fs::path kRecord = fs::path(ZIN_BINARY_DIR) / "bin" / "zinplio-record";

// A running zinplio-record with its stdout and stderr in files.
class RecordProcess {
public:
    // Starts the child at once. A failed spawn does not throw but shows in spawned(), which
    // callers assert before they use the object.
    explicit RecordProcess(const std::vector<std::string>& arguments) {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/zin-record-out-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are opened in the child only; this process keeps its own output.
        // Separate files keep the folder line on stdout apart from the messages on stderr.
        posix_spawn_file_actions_addopen(&actions, 1, (m_dir / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (m_dir / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The list is complete before pointers into its strings are taken below, since a later
        // insertion could move them. The program's own path goes first, as argv[0].
        std::vector<std::string> args{kRecord.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        m_spawned =
            posix_spawn(&m_pid, kRecord.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A test that leaves early through a failed ASSERT still ends and reaps its child here. A
    // child already reaped is not signalled, as its pid may by then belong to another process. The
    // output folder goes last, when nothing writes to it.
    ~RecordProcess() {
        if (m_spawned && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        // The overload with an error code does not throw on a failed removal, which would be fatal
        // in a destructor.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    bool spawned() const { return m_spawned; }
    // Meant for a child not yet reaped; after wait() the pid no longer has to be ours.
    void signal(int number) { ::kill(m_pid, number); }
    // The exit status, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        // A signal caught by this process can interrupt waitpid before the child has ended, so
        // EINTR only means to wait again.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137, the way a shell reports it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Reads the file anew on each call, so polling sees what the child has written so far. A file
    // that cannot be opened gives an empty string.
    std::string output(const char* name) const {
        std::ifstream in(m_dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string lastLine() const {
        std::string out = output("stdout");
        // Trailing newlines go first, or the last line would be the empty text after them:
        // "a\nb\n" becomes "a\nb", and the part after the remaining newline is "b".
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    }

private:
    fs::path m_dir;
    pid_t m_pid = 0;
    // Stays false when the spawn fails, which keeps the destructor from calling kill with pid 0;
    // that would signal this whole process group.
    bool m_spawned = false;
    bool m_reaped = false;
};

// The recording folders under the root, newest name last.
std::vector<fs::path> recordingFolders() {
    std::vector<fs::path> folders;
    // With the error code, a root that does not exist yet gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(PlioFolders::root(), ec)) {
        folders.push_back(entry.path());
    }
    // Directory order is unspecified; sorting lets two listings be compared with a plain equality.
    std::sort(folders.begin(), folders.end());
    return folders;
}

TEST(RecordCommand, EndsOnTimeOrSignalAndPrintsTheFolder) {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(fs::exists(kRecord)) << "build zinplio-record first";
    test::TestDesktop desktop;
    const xcb_window_t window = desktop.open(test::windowAt(200, 150, 0x996633, 320, 240));
    const std::optional<Window> listed = test::listedWindow(window);
    ASSERT_TRUE(listed.has_value());

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int signal; // sent after 1.5 s; 0: none
        // A window's movie has even sides, so that case rounds each side down: 321 / 2 * 2 is 320
        // in whole numbers, while 320 stays 320.
        Size size;
        std::vector<std::string> audio{}; // kinds of the movie's sound tracks
    };
    const Case cases[] = {
        {"--seconds", {"--seconds", "1.5"}, 0, {1920, 1080}},
        {"SIGINT", {}, SIGINT, {1920, 1080}},
        {"SIGTERM and --window",
         {"--window", std::to_string(window)},
         SIGTERM,
         {double(int(listed->frame.width) / 2 * 2), double(int(listed->frame.height) / 2 * 2)}},
        {"--microphone", {"--microphone", "--seconds", "1.5"}, 0, {1920, 1080}, {"mic"}},
        {"both sound flags",
         {"--seconds", "1.5", "--system-audio", "--microphone"},
         0,
         {1920, 1080},
         {"system", "mic"}},
    };
    for (const Case& c : cases) {
        RecordProcess record(c.arguments);
        ASSERT_TRUE(record.spawned()) << c.what;
        if (c.signal != 0) {
            // Signalled only once the recording runs (it says so on stderr).
            ASSERT_TRUE(test::waitFor(
                [&] { return record.output("stderr").find("recording into") != std::string::npos; },
                10s))
                << c.what;
            // Counted from the message on stderr, so these cases record for about as long as the
            // ones given --seconds 1.5 and share their duration check.
            std::this_thread::sleep_for(1500ms);
            record.signal(c.signal);
        }
        // SIGINT and SIGTERM must lead to an ordinary exit with status 0, not to 130 or 143. The
        // wait also has to come before stdout is read, since the folder line is complete only when
        // the child has ended.
        ASSERT_EQ(record.wait(), 0) << c.what << "\n" << record.output("stderr");
        const fs::path folder = record.lastLine();
        EXPECT_EQ(folder.parent_path(), PlioFolders::root()) << c.what;
        const PlioRecording recording = PlioRecording::load(folder);
        EXPECT_EQ(recording.size, c.size) << c.what;
        EXPECT_NEAR(recording.track.duration, 1.5, 0.4) << c.what;
        // Over about 1.5 s this asks for roughly 24 frames a second or more (35 / 1.5 is 23.3),
        // which leaves room for a slow start.
        EXPECT_GT(test::videoPacketTimes(recording.videoURL).size(), 35u) << c.what;
        std::vector<std::string> kinds;
        for (const PlioRecording::AudioTrack& track : recording.audioTracks) {
            kinds.push_back(track.kind);
        }
        EXPECT_EQ(kinds, c.audio) << c.what;
        EXPECT_EQ(recording.track.audio.has_value(), !c.audio.empty()) << c.what;
    }
}

TEST(RecordCommand, FailuresExitNonZeroWithAMessage) {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(fs::exists(kRecord)) << "build zinplio-record first";
    struct Case {
        std::vector<std::string> arguments;
        // 2 is for a command line that is refused, and comes with the usage text; 1 is for a
        // well-formed one that cannot be carried out, such as an unknown window.
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--seconds", "zero"}, 2, "bad number of seconds"},
        {{"--bogus"}, 2, "unknown argument"},
        {{"--window", "0x7ffffff0", "--seconds", "1"}, 1, "No window with id 0x7ffffff0"},
        // Refused before recording: beyond a day, or not a finite count above zero. A
        // huge count would overflow the clock's signed duration.
        {{"--seconds", "1e10"}, 2, "bad number of seconds: 1e10"},
        {{"--seconds", "86401"}, 2, "bad number of seconds: 86401"},
        {{"--seconds", "0"}, 2, "bad number of seconds: 0"},
        {{"--seconds", "inf"}, 2, "bad number of seconds: inf"},
        {{"--seconds"}, 2, "missing value after"},
        {{"--window", "0"}, 2, "bad window id: 0"},
        {{"stray"}, 2, "unknown argument: stray"},
    };
    // Taken before the first case, so that one comparison at the end covers them all.
    const std::vector<fs::path> before = recordingFolders();
    for (const Case& c : cases) {
        RecordProcess record(c.arguments);
        ASSERT_TRUE(record.spawned());
        EXPECT_EQ(record.wait(), c.status) << c.message;
        const std::string err = record.output("stderr");
        const std::size_t at = err.find(c.message);
        EXPECT_NE(at, std::string::npos) << err;
        // The line saying it names the program first.
        const std::size_t newline = err.substr(0, at).rfind('\n');
        const std::size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
        // 16 is the length of "zinplio-record: " with its space. The search above looks back from
        // the message to the newline before it, so other lines may come earlier on stderr.
        EXPECT_EQ(err.compare(lineStart, 16, "zinplio-record: "), 0) << err;
        if (c.status == 2) {
            EXPECT_NE(err.find("usage: zinplio-record"), std::string::npos) << err;
        }
        // A caller that reads the folder from stdout must not get anything from a failed run.
        EXPECT_TRUE(record.output("stdout").empty());
    }
    // Each was refused before a recording folder was made.
    EXPECT_EQ(recordingFolders(), before);
}

TEST(RecordCommand, KillNineLeavesAMovieThatLoads) {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(fs::exists(kRecord)) << "build zinplio-record first";
    const std::vector<fs::path> before = recordingFolders();
    RecordProcess record({});
    ASSERT_TRUE(record.spawned());
    ASSERT_TRUE(test::waitFor(
        [&] { return record.output("stderr").find("recording into") != std::string::npos; }, 10s));
    // Long enough for two fragments of 2 s, with half a second to spare.
    std::this_thread::sleep_for(4500ms);
    // SIGKILL cannot be caught, so the child gets no chance to finish its files; what remains is
    // what it had already written.
    record.signal(SIGKILL);
    EXPECT_EQ(record.wait(), 128 + SIGKILL);

    std::vector<fs::path> after = recordingFolders();
    // Drops the folders that were there before, which leaves the one this child made.
    std::erase_if(after, [&](const fs::path& p) {
        return std::find(before.begin(), before.end(), p) != before.end();
    });
    ASSERT_EQ(after.size(), 1u);
    const fs::path folder = after.front();
    // Its absence shows that the kill came before the recording was finished.
    EXPECT_FALSE(fs::exists(folder / "track.json"));
    // Fragments are complete every 2 s of media: at least the first two are on disk.
    const MediaAsset movie(folder / "video.mov");
    const std::vector<AssetTrack> video = movie.loadTracks(MediaType::video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video.front().width, 1920);
    EXPECT_EQ(video.front().height, 1080);
    // One whole fragment of 2 s is enough for these two bounds: at 30 frames a second it holds 60
    // packets, and 55 are asked for.
    EXPECT_GE(movie.durationSeconds(), 1.9);
    EXPECT_GE(test::videoPacketTimes(folder / "video.mov").size(), 55u);
}

// A recording killed part way is finished by --recover: its track comes back from the
// journal, cut to what the movie holds, and the folder is a recording like any other.
TEST(RecordCommand, KillNineThenRecoverGivesAWholeRecording) {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(fs::exists(kRecord)) << "build zinplio-record first";
    const std::vector<fs::path> before = recordingFolders();
    RecordProcess record({});
    ASSERT_TRUE(record.spawned());
    ASSERT_TRUE(test::waitFor(
        [&] { return record.output("stderr").find("recording into") != std::string::npos; }, 10s));
    std::this_thread::sleep_for(3s);
    record.signal(SIGKILL);
    EXPECT_EQ(record.wait(), 128 + SIGKILL);

    std::vector<fs::path> after = recordingFolders();
    std::erase_if(after, [&](const fs::path& p) {
        return std::find(before.begin(), before.end(), p) != before.end();
    });
    ASSERT_EQ(after.size(), 1u);
    const fs::path folder = after.front();
    ASSERT_TRUE(RecordingRecovery::isInterrupted(folder));
    EXPECT_NE(PlioFolders::latest(), folder) << "not offered before it is finished";
    // The journal and the movie's length are read now because a successful recovery removes the
    // journal; the checks further down need both.
    const TrackJournal::Contents journal = TrackJournal::read(RecordingFolder::journal(folder));
    ASSERT_FALSE(journal.samples.empty());
    const double playable = MediaAsset(folder / "video.mov").durationSeconds();
    EXPECT_GE(playable, 0.4);

    RecordProcess recover({"--recover", folder.string()});
    ASSERT_TRUE(recover.spawned());
    EXPECT_EQ(recover.wait(), 0) << recover.output("stderr");
    EXPECT_EQ(recover.lastLine(), folder.string());

    EXPECT_FALSE(fs::exists(RecordingFolder::journal(folder)));
    const PlioRecording recording = PlioRecording::load(folder);
    EXPECT_EQ(recording.track.width, 1920);
    EXPECT_EQ(recording.track.height, 1080);
    // The shorter of the two wins. With a last sample at 2.9 s and a movie that plays for 2.0 s,
    // the track is 2.0 s long and the samples after 2.0 are dropped; if the samples end first,
    // their last time is the length.
    EXPECT_DOUBLE_EQ(recording.track.duration, std::min(journal.samples.back().t, playable));
    std::vector<CursorSample> kept = journal.samples;
    std::erase_if(kept, [&](const CursorSample& s) { return s.t > recording.track.duration; });
    // The samples up to the cut must come back unchanged and in order, not merely in the right
    // number.
    EXPECT_EQ(recording.track.samples, kept);
    EXPECT_EQ(PlioFolders::latest(), folder);

    // Once finished (or never interrupted) it is refused, and left as it is.
    for (const fs::path& target : {folder, folder / "missing"}) {
        RecordProcess again({"--recover", target.string()});
        ASSERT_TRUE(again.spawned());
        EXPECT_EQ(again.wait(), 1);
        EXPECT_NE(again.output("stderr").find("not an interrupted recording"), std::string::npos)
            << again.output("stderr");
        EXPECT_TRUE(again.output("stdout").empty());
    }
    // Compares the whole recording, so a refused run that altered any compared part of it would
    // show up here.
    EXPECT_EQ(PlioRecording::load(folder), recording);
}

// A folder being recorded is nobody else's: neither --recover nor a launch's recovery
// (here, this process's recoverAll) nor the editor's open touches it, and the
// recording ends whole.
TEST(RecordCommand, RecoveryLeavesALiveRecordingAlone) {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(fs::exists(kRecord)) << "build zinplio-record first";
    const std::vector<fs::path> before = recordingFolders();
    // Five seconds leave time for the attempts below, which begin about 2.5 s in, to run while the
    // child is still recording.
    RecordProcess record({"--seconds", "5"});
    ASSERT_TRUE(record.spawned());
    ASSERT_TRUE(test::waitFor(
        [&] { return record.output("stderr").find("recording into") != std::string::npos; }, 10s));
    std::this_thread::sleep_for(2500ms);
    std::vector<fs::path> after = recordingFolders();
    std::erase_if(after, [&](const fs::path& p) {
        return std::find(before.begin(), before.end(), p) != before.end();
    });
    ASSERT_EQ(after.size(), 1u);
    const fs::path folder = after.front();
    // This check alone cannot tell a live recording from a killed one; isBeingRecorded is what
    // sets them apart.
    ASSERT_TRUE(RecordingRecovery::isInterrupted(folder)) << "as a killed recorder's looks";
    EXPECT_TRUE(RecordingRecovery::isBeingRecorded(folder));

    RecordProcess recover({"--recover", folder.string()});
    ASSERT_TRUE(recover.spawned());
    EXPECT_EQ(recover.wait(), 1);
    EXPECT_NE(recover.output("stderr").find("still being made"), std::string::npos)
        << recover.output("stderr");
    EXPECT_TRUE(recover.output("stdout").empty());
    // recoverAll works on the whole root and may find other folders to finish, so the test only
    // asks that this one is not among them.
    const std::vector<fs::path> recovered =
        RecordingRecovery::recoverAll(PlioFolders::root()).recovered;
    EXPECT_EQ(std::find(recovered.begin(), recovered.end(), folder), recovered.end());
    EXPECT_THROW(RecordingRecovery::loadRecovering(folder), std::exception);
    // After all three attempts the journal is still there and no track.json has been written, so
    // the recorder goes on with its folder as it left it.
    EXPECT_TRUE(fs::exists(RecordingFolder::journal(folder)));
    EXPECT_FALSE(fs::exists(folder / "track.json"));

    EXPECT_EQ(record.wait(), 0) << record.output("stderr");
    EXPECT_EQ(record.lastLine(), folder.string());
    // The mark of a live recording must go with the recorder, or the finished folder would keep
    // being refused.
    EXPECT_FALSE(RecordingRecovery::isBeingRecorded(folder));
    const PlioRecording recording = PlioRecording::load(folder);
    // The attempts must not have cut the recording short: nearly all of the 5 s is there, and the
    // track and the movie agree to within half a second.
    EXPECT_GE(recording.track.duration, 4.5);
    EXPECT_NEAR(recording.track.duration, recording.duration, 0.5);
}

} // namespace
} // namespace zin
