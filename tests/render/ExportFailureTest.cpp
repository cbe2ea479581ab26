// SPDX-License-Identifier: GPL-3.0-or-later
// Failed exports: the error each failure gives, and that neither the destination nor
// the recording is harmed and nothing of the export is left behind.
#include "render/ExportTestRecording.h"

#include "media/MediaTestSupport.h"

#include "i18n/L.h"
#include "recording/PlioError.h"
#include "render/PlioExport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;
using test::ExportTestMovie;
using test::MediaTempDir;

// Drives the export into failures and awkward destinations, then inspects the disk to see what is
// left. Each test writes a small recording into a temporary folder, runs the export through a
// helper that turns a thrown error into text, and compares that text, the bytes of the files and
// the folder listings with what is expected. The failures come from unusable movies, refused
// destinations, a file size limit and a file deleted during the export. One test is a success: an
// export through a symbolic link.
const std::string kOlder = "an older export";

// Reads the raw bytes. A file that cannot be opened gives an empty string, so a destination that
// has vanished does not compare equal to kOlder.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists one folder level by bare name, hidden files included, so a leftover temporary file shows
// up. The set sorts the names, since directory iteration has no fixed order.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) {
        result.insert(entry.path().filename().string());
    }
    return result;
}

// The message of the PlioError that `run` throws, or a note of what it did instead.
template <typename Run>
std::string plioErrorOf(Run run) {
    // Handlers are tried in order, so the narrower PlioError must stand before std::exception. The
    // prefix on other exceptions lets a test tell a wrong error type from a wrong message.
    try {
        run();
    } catch (const PlioError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("not a PlioError: ") + error.what();
    }
    return "no error";
}

ExportSettings smallSettings() {
    ExportSettings settings;
    settings.format = ExportFormat::original;
    return settings;
}

TEST(ExportFailureTest, AMovieWithoutPicturesFailsBeforeTouchingTheDestination) {
    struct Case {
        const char* name;
        ExportTestMovie movie;
        bool garbage = false; // video.mov replaced by bytes that are no movie
    };
    // No frame times are set here; the third case reuses this recording and then spoils its video
    // file.
    ExportTestMovie audioOnly;
    audioOnly.tones = {test::ExportTestTone{.kind = "system"}};
    ExportTestMovie noFrames;
    noFrames.writeVideoTrackWithoutFrames = true;
    noFrames.tones = {test::ExportTestTone{.kind = "system"}};
    const Case cases[] = {
        {"no video track", audioOnly},
        {"a video track without frames", noFrames},
        {"not a movie", audioOnly, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaTempDir dir;
        const PlioRecording recording = test::writeExportTestRecording(dir / "rec", c.movie);
        // The file is overwritten only after the recording has been written, so the folder and the
        // recording object stay as they were and just the movie's bytes are wrong.
        if (c.garbage) {
            std::ofstream(recording.videoURL, std::ios::trunc) << "this is not a movie";
        }
        const auto out = dir / "out.mp4";
        // The temporary stream closes at the end of the statement, so the old text is on disk
        // before the export starts.
        std::ofstream(out) << kOlder;

        EXPECT_EQ(
            plioErrorOf([&] { PlioExport::exportMovie(recording, smallSettings(), out, {}); }),
            L("Video không có hình."));
        EXPECT_EQ(contents(out), kOlder);
        // The listing must match exactly: a temporary file left beside out.mp4 would add a name
        // and fail here.
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"out.mp4", "rec"}));
    }
}

TEST(ExportFailureTest, WrongDestinationsAreRefused) {
    MediaTempDir dir;
    ExportTestMovie movie;
    // Six frames at 30 a second fill the 0.2 s given as the duration.
    movie.frameTimes = test::exportTestTimes(6, 30);
    movie.duration = 0.2;
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    const std::string recorded = contents(recording.videoURL);

    EXPECT_THROW(
        PlioExport::exportMovie(recording, smallSettings(), dir / "missing" / "out.mp4", {}),
        MediaError);
    // A missing parent folder is an error, and the export must not create it on the way.
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // Exporting onto the recording itself would replace what was recorded, or edited.
    RecordingEdits{.trim = Trim{0.05, 0.15}}.write(recording.folder);
    // Read after the edits are written, so the later comparison is against the edited state and
    // not the one before it.
    const std::string edited = contents(recording.folder / "edits.json");
    for (const fs::path& own :
         {recording.videoURL, recording.folder / "track.json", recording.folder / "edits.json"}) {
        EXPECT_EQ(
            plioErrorOf([&] { PlioExport::exportMovie(recording, smallSettings(), own, {}); }),
            L("Không thể xuất đè lên tệp của chính bản quay “%@”.", own.string()))
            << own;
    }
    EXPECT_EQ(contents(recording.videoURL), recorded);
    EXPECT_EQ(contents(recording.folder / "edits.json"), edited);
    EXPECT_EQ(names(recording.folder),
              (std::set<std::string>{"edits.json", "track.json", "video.mov"}));
}

TEST(ExportFailureTest, DestinationsThatAreNoFileAreRefusedBeforeAnyWork) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(6, 30);
    movie.duration = 0.2;
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    // The destinations get a folder apart from the recording, so the final listing shows only what
    // the test or the export put there.
    const fs::path out = dir / "out";
    fs::create_directory(out);
    fs::create_directory(out / "folder");
    // A FIFO with no reader blocks an ordinary open for writing, so the kind of destination has to
    // be checked before it is opened.
    ASSERT_EQ(::mkfifo((out / "pipe.mp4").c_str(), 0600), 0);
    // 300 characters is over the 255-byte limit that common Linux file systems put on one name.
    const std::string longName(300, 'n');
    struct Case {
        std::string destination;
        std::string expected;
    };
    const Case cases[] = {
        {(out / "folder").string(),
         L("Không lưu được vào “%@”: đó là một thư mục.", (out / "folder").string())},
        {(out / "new").string() + "/",
         L("Không lưu được vào “%@”: đó là một thư mục.", (out / "new").string() + "/")},
        {(out / "pipe.mp4").string(), L("Không lưu được vào “%@”: đó không phải là một tệp thường.",
                                        (out / "pipe.mp4").string())},
        {"/dev/null", L("Không lưu được vào “%@”: đó không phải là một tệp thường.", "/dev/null")},
        {(out / longName).string(),
         L("Không lưu được vào “%@”: tên tệp quá dài.", (out / longName).string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        // Progress doubles as a sign of work begun: a refusal must come before the first callback,
        // so the list has to stay empty.
        std::vector<double> progress;
        EXPECT_EQ(plioErrorOf([&] {
                      PlioExport::exportMovie(
                          recording, smallSettings(), c.destination,
                          [&](double fraction) { progress.push_back(fraction); });
                  }),
                  c.expected);
        EXPECT_TRUE(progress.empty()) << "the export started before refusing";
    }
    EXPECT_TRUE(fs::is_fifo(out / "pipe.mp4"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // The path "new/" was refused as a folder because of its trailing slash, although nothing
    // existed there; its absence here shows that it was not created either.
    EXPECT_EQ(names(out), (std::set<std::string>{"folder", "pipe.mp4"}));
}

TEST(ExportFailureTest, ALinkAtTheDestinationStaysALinkToTheNewMovie) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(6, 30);
    movie.duration = 0.2;
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    fs::create_directory(dir / "clips");
    std::ofstream(dir / "clips" / "target.mp4") << kOlder;
    // A relative link target is resolved from the link's own folder, so this one leads to
    // target.mp4 inside clips.
    fs::create_symlink("clips/target.mp4", dir / "link.mp4");

    PlioExport::exportMovie(recording, smallSettings(), dir / "link.mp4", {});

    // symlink_status looks at the link itself, where status would follow it to the target.
    // Replacing the link with a plain file would fail here.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.mp4")));
    EXPECT_EQ(fs::read_symlink(dir / "link.mp4"), fs::path("clips/target.mp4"));
    EXPECT_NE(contents(dir / "clips" / "target.mp4"), kOlder);
    // The old text is 15 bytes long, so a size above 1000 also rules out an empty or barely
    // started file.
    EXPECT_GT(fs::file_size(dir / "clips" / "target.mp4"), 1000u);
    EXPECT_EQ(names(dir / "clips"), (std::set<std::string>{"target.mp4"}));
}

// Files may not grow past a few kilobytes in this process while `run` runs, so the
// writer fails as soon as it writes its first frames.
template <typename Run>
void withTinyFileLimit(Run run) {
    // The limit and the signal handling belong to the whole process, so both are saved here and
    // put back after the run. The callable has to return normally for that to happen, which is why
    // the caller catches the export's exceptions inside it.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN); // write() fails with EFBIG instead
    rlimit tiny = saved;
    // Only the soft limit is lowered. With the hard limit untouched, the process may raise the
    // soft one again without special rights.
    tiny.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    run();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
}

TEST(ExportFailureTest, AWriterThatFailsLeavesTheDestinationAsItWas) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.width = 320;
    movie.height = 240;
    movie.frameTimes = test::exportTestTimes(30, 30);
    movie.tones = {test::ExportTestTone{.kind = "mic", .channels = 1}};
    // The recording is written before the limit is lowered, as its own files would otherwise hit
    // the 4096-byte limit too.
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);

    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "a file at the destination" : "no file at the destination");
        const auto out = dir / "out.mp4";
        // Clears what the previous round left. Removing a file that does not exist just returns
        // false, so the first round passes through as well.
        fs::remove(out);
        if (existing) {
            std::ofstream(out) << kOlder;
        }
        // The text comes out through a captured variable because withTinyFileLimit returns void,
        // as the ASSERT macros in it require.
        std::string message;
        withTinyFileLimit([&] {
            message =
                plioErrorOf([&] { PlioExport::exportMovie(recording, ExportSettings(), out, {}); });
        });
        // The writer's own text (FFmpeg's), not a generic one.
        EXPECT_NE(message, "no error");
        EXPECT_EQ(message.find("not a PlioError"), std::string::npos) << message;
        EXPECT_NE(message, L("Xuất video không thành công."));
        if (existing) {
            EXPECT_EQ(contents(out), kOlder);
        }
        const std::set<std::string> left =
            existing ? std::set<std::string>{"out.mp4", "rec"} : std::set<std::string>{"rec"};
        EXPECT_EQ(names(dir.path()), left);
    }
}

TEST(ExportFailureTest, AMovieThatCannotBeFinishedIsNotLeftBehind) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(30, 30);
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    const auto out = dir / "out.mp4";

    // Someone removes the movie being written; moving the index to the front then
    // cannot reopen it, so finishing fails.
    bool removed = false;
    const std::string message = plioErrorOf([&] {
        // The progress callback serves as a hook into the running export: it is called while the
        // temporary movie exists, so the file can be deleted in mid-write.
        PlioExport::exportMovie(recording, smallSettings(), out, [&](double) {
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                if (entry.path().filename().string().starts_with(".zinplio-export-")) {
                    // The removal stands on the left of the || so that it runs on every match;
                    // with the operands swapped, it would be skipped once the flag was true. The
                    // flag stays true after the first success.
                    removed = fs::remove(entry.path()) || removed;
                }
            }
        });
    });
    ASSERT_TRUE(removed) << "the movie is written next to its destination";
    EXPECT_NE(message, "no error");
    EXPECT_EQ(message.find("not a PlioError"), std::string::npos) << message;
    // Neither a partial out.mp4 nor a temporary file may remain, only the recording's folder.
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"rec"}));
}

} // namespace
} // namespace zin
