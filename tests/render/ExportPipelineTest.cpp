// SPDX-License-Identifier: GPL-3.0-or-later
// The export end to end on small recordings: what the movie holds (format, frames,
// times, audio) and which recorded frame each output frame shows.
#include "render/ExportTestRecording.h"

#include "media/MediaTestSupport.h"

#include "render/ExportAudioPump.h"
#include "render/PlioExport.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zin {
namespace {

using test::ExportTestMovie;
using test::ExportTestTone;
using test::MediaTempDir;

// Settings under which an output frame is the recorded frame itself: the recording's
// own size, no zoom, no cursor, no rings.
ExportSettings plainSettings() {
    ExportSettings settings;
    settings.format = ExportFormat::original;
    settings.autoZoom = false;
    settings.showCursor = false;
    settings.showClicks = false;
    return settings;
}

std::uint8_t centreGrey(const SampleBuffer& picture) {
    const PixelBuffer& image = *picture.imageBuffer();
    return image.row(image.height() / 2)[4 * (image.width() / 2) + 1];
}

// Which recorded frame each output frame shows.
std::vector<int> shownFrames(const std::filesystem::path& movie) {
    std::vector<int> shown;
    for (const SampleBuffer& picture : test::readAllPictures(movie)) {
        shown.push_back(test::exportTestFrameIndex(centreGrey(picture)));
    }
    return shown;
}

// The first sample time (seconds) of the mixed audio of `movie` where the signal is
// clearly on, or -1.
double audioOnset(const std::filesystem::path& movie) {
    MediaAsset asset(movie);
    const std::vector<AssetTrack> tracks = asset.loadTracks(MediaType::audio);
    if (tracks.empty()) {
        return -1;
    }
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderAudioMixOutput>(
        tracks, AudioStreamFormat{AudioSampleFormat::float32, 48000, 2});
    reader.add(output);
    EXPECT_TRUE(reader.startReading());
    while (auto buffer = output->copyNextSampleBuffer()) {
        const std::span<const float> samples = buffer->audioBuffer()->floatSamples();
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            if (std::abs(samples[i]) > 0.1f) {
                return buffer->presentationTimeStamp().seconds() +
                       static_cast<double>(i / 2) / 48000;
            }
        }
    }
    return -1;
}

// The left channel of the mixed audio between `from` and `to` seconds.
std::vector<double> audioBetween(const std::filesystem::path& movie, double from, double to) {
    MediaAsset asset(movie);
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderAudioMixOutput>(
        asset.loadTracks(MediaType::audio),
        AudioStreamFormat{AudioSampleFormat::float32, 48000, 2});
    reader.add(output);
    EXPECT_TRUE(reader.startReading());
    std::vector<double> left;
    while (auto buffer = output->copyNextSampleBuffer()) {
        const std::span<const float> samples = buffer->audioBuffer()->floatSamples();
        const double start = buffer->presentationTimeStamp().seconds();
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            const double t = start + static_cast<double>(i / 2) / 48000;
            if (t >= from && t < to) {
                left.push_back(samples[i]);
            }
        }
    }
    return left;
}

TEST(ExportMathTest, BitRateFollowsTheCanvasWithinItsLimits) {
    struct Case {
        int width, height;
        std::int64_t bitRate;
    };
    for (const Case& c :
         {Case{1080, 1920, 14'929'920}, Case{1920, 1080, 14'929'920}, Case{2880, 1800, 37'324'800},
          Case{1280, 720, 8'000'000}, Case{3840, 2160, 40'000'000}}) {
        EXPECT_EQ(PlioExport::averageBitRate(c.width, c.height), c.bitRate)
            << c.width << "x" << c.height;
    }
}

TEST(ExportMathTest, FrameCountRoundsHalvesUpAndNeverFallsBelowOne) {
    struct Case {
        double duration;
        std::int64_t frames;
    };
    for (const Case& c :
         {Case{10.0, 600}, Case{0.004, 1}, Case{0, 1}, Case{-3, 1}, Case{std::nan(""), 1},
          Case{1.0 / 120, 1}, Case{2.5 / 60, 3}, Case{10.0 + 0.49 / 60, 600}}) {
        EXPECT_EQ(PlioExport::frameCount(c.duration), c.frames) << c.duration;
    }
}

TEST(ExportMathTest, EncoderThreadsFollowTheCoresTheProcessMayRunOn) {
    // Run on a thread of its own: the affinity is the calling thread's, and it is
    // narrowed here to 1 and then 2 of the cores the test may use.
    std::thread([] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        std::vector<int> cores;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                cores.push_back(cpu);
            }
        }
        for (std::size_t count = 1; count <= std::min<std::size_t>(2, cores.size()); ++count) {
            cpu_set_t narrowed;
            CPU_ZERO(&narrowed);
            for (std::size_t i = 0; i < count; ++i) {
                CPU_SET(cores[i], &narrowed);
            }
            ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
            EXPECT_EQ(PlioExport::exportEncoderThreads(), static_cast<int>(count));
        }
    }).join();
}

TEST(ExportAudioPumpTest, AudioMovesOntoTheTimelineOfTheFirstVideoFrame) {
    const auto pcm = AudioBuffer::copy({AudioSampleFormat::int16, 48000, 2},
                                       std::vector<std::int16_t>(2048).data(), 1024);
    struct Case {
        MediaTime videoStart;
        MediaTime bufferStart;
        std::optional<MediaTime> placed; // none: dropped
    };
    const Case cases[] = {
        {MediaTime::zero(), MediaTime::make(-100, 48000), MediaTime::make(-100, 48000)},
        {MediaTime::make(1, 10000), MediaTime::make(4800, 48000), MediaTime::make(4800, 48000)},
        {MediaTime::make(1, 2), MediaTime::make(24000, 48000), MediaTime::zero()},
        {MediaTime::make(1, 2), MediaTime::make(72000, 48000), MediaTime::make(1, 1)},
        // A buffer that starts before the first video frame is dropped whole.
        {MediaTime::make(1, 2), MediaTime::make(23999, 48000), std::nullopt},
        {MediaTime::make(-1, 2), MediaTime::make(0, 48000), MediaTime::make(1, 2)},
    };
    for (const Case& c : cases) {
        const auto placed =
            ExportAudioPump::aligned(SampleBuffer::withAudio(pcm, c.bufferStart), c.videoStart);
        ASSERT_EQ(placed.has_value(), c.placed.has_value()) << c.bufferStart.seconds();
        if (placed) {
            EXPECT_EQ(placed->presentationTimeStamp(), *c.placed);
            EXPECT_EQ(placed->audioBuffer(), pcm); // the samples are shared, not copied
        }
    }
    EXPECT_FALSE(ExportAudioPump::aligned(SampleBuffer(), MediaTime::make(1, 2)));
}

TEST(ExportPipelineTest, WritesTheVerticalFormatAsH264HighAt60FramesWithProgress) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.width = 320;
    movie.height = 240;
    movie.frameTimes = test::exportTestTimes(75, 30);
    movie.duration = 2.5;
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    const auto out = dir / "out.mp4";

    std::vector<double> progress;
    PlioExport::exportMovie(recording, ExportSettings(), out,
                            [&](double fraction) { progress.push_back(fraction); });

    const std::vector<test::ProbedStream> streams = test::probe(out);
    ASSERT_EQ(streams.size(), 1u) << "a recording without audio gets no audio track";
    const test::ProbedStream& video = streams[0];
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(video.width, 1080);
    EXPECT_EQ(video.height, 1920);
    EXPECT_EQ(video.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(video.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(video.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(video.packets, 150);
    // A key frame at least every 120 frames.
    ASSERT_FALSE(video.keyFrameTimes.empty());
    for (std::size_t i = 1; i <= video.keyFrameTimes.size(); ++i) {
        const double next = i < video.keyFrameTimes.size() ? video.keyFrameTimes[i] : 2.5;
        EXPECT_LE(next - video.keyFrameTimes[i - 1], 2.0 + 1e-9);
    }
    // The movie index comes before the media data.
    const std::vector<std::string> boxes = test::topLevelBoxes(out);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    EXPECT_LT(moov, mdat);
    // x264 writes the settings it encoded with into the stream: the export's own options
    // over the preset, the lookahead, one frame thread a usable core.
    std::ifstream file(out, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::size_t options = bytes.find(" options: ");
    ASSERT_NE(options, std::string::npos);
    const std::string used = bytes.substr(options, bytes.find('\0', options) - options) + " ";
    for (const char* setting :
         {" subme=2 ", " trellis=0 ", " weightp=0 ", " b_adapt=0 ", " rc_lookahead=4 ",
          " 8x8dct=1 ", " analyse=0x3:0x11 ", " me=dia ", " aq=3:", " deblock=1:1:1 ", " ref=3 ",
          " qcomp=0.30 ", " b_pyramid=1 ", " weightb=0 "}) {
        EXPECT_NE(used.find(setting), std::string::npos) << setting << " not in" << used;
    }
    EXPECT_NE(used.find(" threads=" + std::to_string(PlioExport::exportEncoderThreads()) + " "),
              std::string::npos)
        << used;

    const MediaAsset asset(out);
    EXPECT_NEAR(asset.durationSeconds(), 2.5, 1e-3);
    const std::vector<SampleBuffer> pictures = test::readAllPictures(out);
    ASSERT_EQ(pictures.size(), 150u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].presentationTimeStamp(), MediaTime::make(i, 60)) << i;
    }

    const std::vector<double> expected{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    ASSERT_EQ(progress.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(progress[i], expected[i]) << i;
    }
}

TEST(ExportPipelineTest, TheSoundEndsWithThePicture) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(60, 30);
    movie.duration = 2.0;
    // Sound recorded a little past the last frame, as a recorder's last buffer is.
    movie.tones = {test::ExportTestTone{.kind = "system", .end = 2.1}};
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    const auto out = dir / "out.mp4";
    ExportSettings settings;
    settings.format = ExportFormat::original;

    PlioExport::exportMovie(recording, settings, out, {});

    const MediaAsset asset(out);
    // 120 frames at 60 a second: the movie, sound included, lasts exactly 2 s (AAC
    // frames are 1024 samples; the last one is cut, not padded into the movie).
    EXPECT_NEAR(asset.durationSeconds(), 2.0, 0.0015);
    ASSERT_EQ(asset.loadTracks(MediaType::audio).size(), 1u);
}

// Rewrites the movie header's duration ("mvhd") to `seconds`, as a damaged file may claim.
void claimDuration(const std::filesystem::path& movie, double seconds) {
    std::fstream file(movie, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const std::size_t at = bytes.find("mvhd");
    ASSERT_NE(at, std::string::npos);
    const auto be32 = [&](std::size_t i) {
        return (std::uint32_t(std::uint8_t(bytes[i])) << 24) |
               (std::uint32_t(std::uint8_t(bytes[i + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[i + 2])) << 8) | std::uint8_t(bytes[i + 3]);
    };
    ASSERT_EQ(bytes[at + 4], 0) << "a version-0 header";
    const std::uint32_t timescale = be32(at + 16);
    const auto duration = static_cast<std::uint32_t>(seconds * timescale);
    const char out[4] = {char(duration >> 24), char(duration >> 16), char(duration >> 8),
                         char(duration)};
    file.seekp(static_cast<std::streamoff>(at + 20));
    file.write(out, 4);
}

TEST(ExportPipelineTest, AHeaderThatClaimsTooMuchCostsNoMoreThanTheRealContent) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(30, 30);
    movie.duration = 1.0;
    PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    claimDuration(recording.videoURL, 300.0);
    recording = PlioRecording::load(recording.folder);
    ASSERT_GT(recording.duration, 299.0) << "the damaged header is what the loader sees";
    const auto out = dir / "out.mp4";
    ExportSettings settings;
    settings.format = ExportFormat::original;

    PlioExport::exportMovie(recording, settings, out, {});

    // One second of pictures and at most a second of the last one held, not 300 s.
    const std::vector<test::ProbedStream> streams = test::probe(out);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_GE(streams[0].packets, 60);
    EXPECT_LE(streams[0].packets, 121);
}

// Which recorded frame each output frame shows: the latest one not later than the
// output time (0.5 ms of slack), counted from the first recorded frame.
TEST(ExportPipelineTest, EachOutputFrameShowsTheLatestRecordedFrameNotLaterThanItsTime) {
    struct Case {
        const char* name;
        std::vector<double> frameTimes;
        double duration;
    };
    std::vector<double> withGap = test::exportTestTimes(10, 30);
    withGap.push_back(1.3); // a second without new pictures
    std::vector<double> jittered{0, 1.0 / 60 + 0.0004, 2.0 / 60 + 0.0006, 0.1};
    const Case cases[] = {
        {"30 fps", test::exportTestTimes(15, 30), 0.5},
        {"gap", withGap, 1.4},
        {"120 fps", test::exportTestTimes(24, 120), 0.2},
        {"late start", test::exportTestTimes(10, 30, 0.5), 0.85},
        {"jitter", jittered, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaTempDir dir;
        ExportTestMovie movie;
        movie.frameTimes = c.frameTimes;
        movie.duration = c.duration;
        const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
        PlioExport::exportMovie(recording, plainSettings(), dir / "out.mp4", {});

        const double t0 = c.frameTimes.front();
        const auto frames = static_cast<std::size_t>(PlioExport::frameCount(recording.duration));
        std::vector<int> expected;
        for (std::size_t i = 0; i < frames; ++i) {
            int k = 0;
            while (k + 1 < static_cast<int>(c.frameTimes.size()) &&
                   c.frameTimes[k + 1] - t0 <= i / 60.0 + 0.0005) {
                ++k;
            }
            expected.push_back(k);
        }
        EXPECT_EQ(shownFrames(dir / "out.mp4"), expected);
    }
}

// The cursor moves over a picture that does not change: every output frame must
// show it where it is, even though the recorded frame is the same.
TEST(ExportPipelineTest, ACursorMovingOverAStillPictureMovesInTheOutput) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.width = 320;
    movie.height = 240;
    movie.frameTimes = {0.0}; // one picture for the whole second
    movie.duration = 1.0;
    for (int i = 0; i <= 62; ++i) {
        const double t = i / 62.0;
        // Still for the first half second, then across the picture.
        const double x = t < 0.5 ? 0.2 : 0.2 + (t - 0.5) * 1.2;
        movie.samples.push_back(CursorSample{.t = t, .x = x, .y = 0.5, .down = false});
    }
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    ExportSettings settings = plainSettings();
    settings.showCursor = true;
    PlioExport::exportMovie(recording, settings, dir / "out.mp4", {});

    // The cursor is white with a black outline on a dark grey picture: the mean x of
    // its bright pixels follows it.
    std::vector<double> cursorX;
    for (const SampleBuffer& picture : test::readAllPictures(dir / "out.mp4")) {
        const PixelBuffer& image = *picture.imageBuffer();
        double sum = 0;
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.row(y)[4 * x + 1] > 200) {
                    sum += x;
                    ++count;
                }
            }
        }
        cursorX.push_back(count > 0 ? sum / count : -1);
    }
    ASSERT_EQ(cursorX.size(), 60u);
    EXPECT_GT(cursorX[10], 0);
    EXPECT_NEAR(cursorX[29], cursorX[10], 1.0) << "a still cursor stays put";
    for (int i = 35; i < 60; i += 4) {
        EXPECT_GT(cursorX[i], cursorX[i - 4] + 3) << "frame " << i;
    }
}

TEST(ExportPipelineTest, MixesOnlyTheSelectedAudioTracks) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(30, 30);
    movie.duration = 1.0;
    movie.tones = {ExportTestTone{.kind = "system", .hz = 440, .channels = 2, .start = 0, .end = 1},
                   ExportTestTone{.kind = "mic", .hz = 1500, .channels = 1, .start = 0, .end = 1}};
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    ASSERT_EQ(recording.audioTracks.size(), 2u);

    struct Case {
        bool system, mic;
        bool hasAudio;
        bool hears440, hears1500;
    };
    for (const Case& c :
         {Case{true, false, true, true, false}, Case{false, true, true, false, true},
          Case{true, true, true, true, true}, Case{false, false, false, false, false}}) {
        SCOPED_TRACE(testing::Message() << "system " << c.system << ", mic " << c.mic);
        ExportSettings settings = plainSettings();
        settings.systemAudio = c.system;
        settings.micAudio = c.mic;
        const auto out = dir / "out.mp4";
        PlioExport::exportMovie(recording, settings, out, {});

        const std::vector<test::ProbedStream> streams = test::probe(out);
        ASSERT_EQ(streams.size(), c.hasAudio ? 2u : 1u);
        if (!c.hasAudio) {
            continue;
        }
        EXPECT_EQ(streams[1].codec, "aac");
        EXPECT_EQ(streams[1].channels, 2);
        EXPECT_EQ(streams[1].sampleRate, 48000);
        const std::vector<double> middle = audioBetween(out, 0.2, 0.8);
        ASSERT_GT(middle.size(), 20000u);
        EXPECT_EQ(test::toneShare(middle, 440, 48000) > 0.2, c.hears440);
        EXPECT_EQ(test::toneShare(middle, 1500, 48000) > 0.2, c.hears1500);
    }
}

// The first recorded frame is output time zero; the sound moves with it.
TEST(ExportPipelineTest, AudioStaysInStepWithALateFirstFrame) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(30, 30, 0.5);
    movie.duration = 1.5;
    movie.tones = {
        ExportTestTone{.kind = "system", .hz = 440, .channels = 2, .start = 1.0, .end = 1.5}};
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    PlioExport::exportMovie(recording, plainSettings(), dir / "out.mp4", {});

    EXPECT_NEAR(audioOnset(dir / "out.mp4"), 0.5, 0.01);
}

TEST(ExportPipelineTest, AFileAtTheDestinationIsReplaced) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(6, 30);
    movie.duration = 0.2;
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    // The longest name a file can have works as well as a short one.
    for (const std::string& name : {std::string("out.mp4"), std::string(251, 'n') + ".mp4"}) {
        const auto out = dir / name;
        { std::ofstream(out) << "an older export"; }
        PlioExport::exportMovie(recording, plainSettings(), out, {});

        EXPECT_EQ(test::readAllPictures(out).size(), 12u);
        // Nothing of the export's work is left next to it.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{name, "rec"}));
        std::filesystem::remove(out);
    }
}

} // namespace
} // namespace zin
