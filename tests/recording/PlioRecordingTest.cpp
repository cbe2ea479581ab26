// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/PlioRecording.h"

#include "camera/ExportSettings.h"

#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"
#include "recording/TestMovie.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zin {
namespace {

namespace fs = std::filesystem;
using test::TestMovie;
using test::writeTestMovie;

// Builds a recording folder from a real test movie and a track.json, loads it with
// PlioRecording::load, and checks what comes out of the two files together. The tests write their
// inputs through writeTrack and writeMovie, which share m_folder with the load. Failures go
// through loadFailure, which checks the exception type and hands back its text. The audio kinds
// come from the track and the track IDs from the movie, so most checks turn on how those two are
// paired.
class PlioRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zin-recording-XXXXXX").string();
        // mkdtemp fills in the X's inside the string itself, so the pattern must be writable, and
        // afterwards it holds the folder's real path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    void writeTrack(const Track& track) { track.write(m_folder / "track.json"); }
    void writeMovie(const TestMovie& movie) {
        ASSERT_TRUE(writeTestMovie(m_folder / "video.mov", movie));
    }

    // Returns the message of the expected exception. A different exception or a load that succeeds
    // is recorded as a failure and gives an empty string, so a search for text in the result fails
    // as well.
    template <typename Error>
    std::string loadFailure() {
        try {
            PlioRecording::load(m_folder);
        } catch (const Error& e) {
            return e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "wrong error type: " << e.what();
            return {};
        }
        ADD_FAILURE() << "loaded";
        return {};
    }

    fs::path m_folder;
};

// The track claims 64 by 48, which lets a test with a movie of another size tell which file the
// loaded size came from. Without an argument the track names no audio kinds at all.
Track oneSecond(std::optional<std::vector<std::string>> audio = std::nullopt) {
    return Track{.duration = 1.0,
                 .width = 64,
                 .height = 48,
                 .samples = {{0, 0.5, 0.5, false}, {0.5, 0.25, 0.75, true}},
                 .audio = std::move(audio)};
}

TEST_F(PlioRecordingTest, LoadsMovieFactsAndPairsAudioKindsByTrackID) {
    const Track track = oneSecond(std::vector<std::string>{"system", "mic"});
    writeTrack(track);
    // Audio tracks stored in the file in the order IDs 5, 3: the kinds follow the IDs.
    writeMovie({.width = 80, .height = 46, .audioTracks = 2, .trackIDs = {1, 5, 3}});

    const PlioRecording recording = PlioRecording::load(m_folder);
    EXPECT_EQ(recording.folder, m_folder);
    EXPECT_EQ(recording.videoURL, m_folder / "video.mov");
    EXPECT_EQ(recording.track, track);
    // The size is the movie's, not the 64 by 48 written in the track.
    EXPECT_EQ(recording.size, (Size{80, 46}));
    EXPECT_NEAR(recording.duration, 1.0, 0.1);
    // Kinds are dealt out by ascending ID, not by stored order: "system" is first and takes 3,
    // "mic" takes 5.
    EXPECT_EQ(recording.audioTracks,
              (std::vector<PlioRecording::AudioTrack>{{"system", 3}, {"mic", 5}}));
    EXPECT_TRUE(recording.has("system"));
    EXPECT_TRUE(recording.has("mic"));
    EXPECT_FALSE(recording.has("other"));
}

TEST_F(PlioRecordingTest, FewerAudioTracksThanKindsPairsOnlyThoseThere) {
    writeTrack(oneSecond(std::vector<std::string>{"system", "mic"}));
    writeMovie({.audioTracks = 1});
    const PlioRecording recording = PlioRecording::load(m_folder);
    // The writer picks the ID here, so the expected one is read back from the movie instead of
    // being assumed.
    const std::vector<AssetTrack> audio =
        MediaAsset(recording.videoURL).loadTracks(MediaType::audio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(recording.audioTracks,
              (std::vector<PlioRecording::AudioTrack>{{"system", audio[0].trackID}}));
    EXPECT_FALSE(recording.has("mic"));
}

TEST_F(PlioRecordingTest, TrackWithoutAudioGivesNoAudioTracks) {
    writeTrack(oneSecond());
    // The movie does hold sound, but the track names no kinds, so neither audio track is listed.
    writeMovie({.audioTracks = 2});
    const PlioRecording recording = PlioRecording::load(m_folder);
    EXPECT_TRUE(recording.audioTracks.empty());
    EXPECT_FALSE(recording.has("system"));
    EXPECT_FALSE(recording.has("mic"));
    EXPECT_TRUE(audioTrackIDs(recording, ExportSettings{}).empty());
}

TEST_F(PlioRecordingTest, AudioTrackIDsFollowTheSettings) {
    // Built by hand, without files. Two "mic" entries and an unknown kind show that selection
    // keeps the recording's order, takes duplicates and leaves out "other": with both settings on,
    // 4, 2 and 7 remain and 9 does not.
    PlioRecording recording{.audioTracks = {{"mic", 4}, {"system", 2}, {"other", 9}, {"mic", 7}}};
    struct Case {
        bool system;
        bool mic;
        std::vector<std::int32_t> ids;
    };
    const Case cases[] = {
        {true, true, {4, 2, 7}},
        {true, false, {2}},
        {false, true, {4, 7}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        ExportSettings settings;
        settings.systemAudio = c.system;
        settings.micAudio = c.mic;
        EXPECT_EQ(audioTrackIDs(recording, settings), c.ids) << c.system << c.mic;
    }
}

// The steps share one folder and each starts from the files the previous one left, so their order
// matters.
TEST_F(PlioRecordingTest, LoadFailuresKeepTheirKinds) {
    // No video.mov (even with a track): the product's own message.
    writeTrack(oneSecond());
    EXPECT_EQ(loadFailure<PlioError>(), L("Không thấy video.mov trong thư mục này."));

    // video.mov but no track.json: the file-read error, not a PlioError.
    fs::remove(m_folder / "track.json");
    writeMovie({});
    EXPECT_NE(loadFailure<fs::filesystem_error>().find("track.json"), std::string::npos);

    // A movie without a video track.
    writeTrack(oneSecond());
    writeMovie({.videoFrames = 0, .audioTracks = 1});
    EXPECT_EQ(loadFailure<PlioError>(), L("Video không có hình."));

    // A movie that holds neither picture nor sound (only a text track).
    writeMovie({.videoFrames = 0, .audioTracks = 0, .textTrack = true});
    EXPECT_EQ(loadFailure<PlioError>(), L("Video không có hình."));

    // Not a movie at all: the media error, unchanged.
    std::ofstream(m_folder / "video.mov", std::ios::trunc) << "not a movie";
    // Only the exception type counts here, so the returned text is ignored.
    loadFailure<MediaError>();

    // A FIFO in place of either file is refused at once instead of blocking the load.
    writeMovie({});
    fs::remove(m_folder / "track.json");
    ASSERT_EQ(::mkfifo((m_folder / "track.json").c_str(), 0600), 0);
    EXPECT_NE(loadFailure<fs::filesystem_error>().find("not a regular file"), std::string::npos);
    // The FIFO is removed before a file is written under its name, since opening one for writing
    // can wait for a reader that never comes.
    fs::remove(m_folder / "track.json");
    writeTrack(oneSecond());
    fs::remove(m_folder / "video.mov");
    ASSERT_EQ(::mkfifo((m_folder / "video.mov").c_str(), 0600), 0);
    EXPECT_NE(loadFailure<MediaError>().find("not a regular file"), std::string::npos);
    fs::remove(m_folder / "video.mov");

    // A corrupt track: the decode error.
    writeMovie({});
    // Valid JSON with a member left out, so the error must name "duration" and not complain about
    // syntax.
    std::ofstream(m_folder / "track.json", std::ios::trunc) << "{\"version\":1}";
    EXPECT_NE(loadFailure<TrackDecodeError>().find("\"duration\""), std::string::npos);
}

TEST_F(PlioRecordingTest, TrackLongerThanTheMovieIsRefused) {
    writeMovie({}); // 1 s
    // Some excess is allowed: 1.9 s beside a 1 s movie still loads, while 2.5 s below is refused.
    // The accepted duration is kept as written, not cut to the movie's length.
    for (double duration : {1.0, 1.9}) {
        Track track = oneSecond();
        track.duration = duration;
        writeTrack(track);
        EXPECT_EQ(PlioRecording::load(m_folder).track.duration, duration);
    }
    // 1e15 s beside a 1 s movie would plan 6e16 camera keys.
    for (double duration : {2.5, 1e15}) {
        Track track = oneSecond();
        track.duration = duration;
        writeTrack(track);
        EXPECT_NE(loadFailure<TrackDecodeError>().find("longer than the movie"), std::string::npos)
            << duration;
    }
}

} // namespace
} // namespace zin
