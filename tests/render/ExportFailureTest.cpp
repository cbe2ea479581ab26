// Failed exports: the error each failure gives, and that neither the destination nor
// the recording is harmed and nothing of the export is left behind.
#include "render/ExportTestRecording.h"

#include "media/MediaTestSupport.h"

#include "i18n/L.h"
#include "recording/PlioError.h"
#include "render/PlioExport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace zin {
namespace {

namespace fs = std::filesystem;
using test::ExportTestMovie;
using test::MediaTempDir;

const std::string kOlder = "an older export";

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
        if (c.garbage) {
            std::ofstream(recording.videoURL, std::ios::trunc) << "this is not a movie";
        }
        const auto out = dir / "out.mp4";
        std::ofstream(out) << kOlder;

        EXPECT_EQ(
            plioErrorOf([&] { PlioExport::exportMovie(recording, smallSettings(), out, {}); }),
            L("Video không có hình."));
        EXPECT_EQ(contents(out), kOlder);
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"out.mp4", "rec"}));
    }
}

TEST(ExportFailureTest, WrongDestinationsAreRefused) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(6, 30);
    movie.duration = 0.2;
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    const std::string recorded = contents(recording.videoURL);

    EXPECT_THROW(
        PlioExport::exportMovie(recording, smallSettings(), dir / "missing" / "out.mp4", {}),
        MediaError);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // Exporting onto the recording itself would replace what was recorded.
    for (const fs::path& own : {recording.videoURL, recording.folder / "track.json"}) {
        EXPECT_EQ(
            plioErrorOf([&] { PlioExport::exportMovie(recording, smallSettings(), own, {}); }),
            L("Xuất video không thành công."))
            << own;
    }
    EXPECT_EQ(contents(recording.videoURL), recorded);
    EXPECT_EQ(names(recording.folder), (std::set<std::string>{"track.json", "video.mov"}));
}

// Files may not grow past a few kilobytes in this process while `run` runs, so the
// writer fails as soon as it writes its first frames.
template <typename Run>
void withTinyFileLimit(Run run) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN); // write() fails with EFBIG instead
    rlimit tiny = saved;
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
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);

    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "a file at the destination" : "no file at the destination");
        const auto out = dir / "out.mp4";
        fs::remove(out);
        if (existing) {
            std::ofstream(out) << kOlder;
        }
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
        PlioExport::exportMovie(recording, smallSettings(), out, [&](double) {
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                if (entry.path().filename().string().starts_with(".zinplio-export-")) {
                    removed = fs::remove(entry.path()) || removed;
                }
            }
        });
    });
    ASSERT_TRUE(removed) << "the movie is written next to its destination";
    EXPECT_NE(message, "no error");
    EXPECT_EQ(message.find("not a PlioError"), std::string::npos) << message;
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"rec"}));
}

} // namespace
} // namespace zin
