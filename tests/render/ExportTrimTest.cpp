// SPDX-License-Identifier: GPL-3.0-or-later
// Exports with the user's edits: a trimmed export is the whole export's stretch from the
// trim's start, picture and sound, and hand-set zooms reach the camera.
#include "render/ExportTestRecording.h"

#include "media/MediaTestSupport.h"

#include "camera/CameraPlanner.h"
#include "render/PlioExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;
using test::ExportTestMovie;
using test::MediaTempDir;

// Mean absolute difference of the colour channels of two BGRA pictures of one size.
double meanDifference(const std::uint8_t* a, int aStride, const PixelBuffer& b) {
    double sum = 0;
    for (int y = 0; y < b.height(); ++y) {
        const std::uint8_t* p = a + static_cast<std::ptrdiff_t>(y) * aStride;
        const std::uint8_t* q = b.row(y);
        for (int x = 0; x < 4 * b.width(); x += 4) {
            for (int c = 0; c < 3; ++c) {
                sum += std::abs(int(p[x + c]) - int(q[x + c]));
            }
        }
    }
    return sum / (3.0 * b.width() * b.height());
}

double meanDifference(const PixelBuffer& a, const PixelBuffer& b) {
    return meanDifference(a.baseAddress(), static_cast<int>(a.bytesPerRow()), b);
}

// The encoder's loss on these pictures, as mean difference per channel; a frame of
// another time or camera differs by tens.
constexpr double kEncoderTolerance = 2.0;

// Four seconds of striped pictures at 6 a second (each a grey of its own) from
// `firstFrame` on the movie's timeline, the cursor gliding right and down with presses
// at 1.6 s and 3.0 s: the camera zooms in from 0.9 s and follows the cursor.
ExportTestMovie movingMovie(double firstFrame = 0) {
    ExportTestMovie movie;
    movie.width = 320;
    movie.height = 240;
    movie.frameTimes = test::exportTestTimes(24, 6, firstFrame);
    movie.duration = firstFrame + 4.0;
    movie.striped = true;
    for (int i = 0; i <= 250; ++i) {
        const double t = i * 0.016;
        const bool down = (t >= 1.6 && t < 1.7) || (t >= 3.0 && t < 3.1);
        movie.samples.push_back({t, 0.2 + 0.15 * t, 0.3 + 0.1 * t, down});
    }
    return movie;
}

ExportSettings movingSettings() {
    ExportSettings settings;
    settings.format = ExportFormat::original;
    return settings;
}

// The recorded frame on screen at recording time `t`, from all of them.
const SampleBuffer& recordedAt(const std::vector<SampleBuffer>& recorded, double t) {
    const MediaTime first = recorded.front().presentationTimeStamp();
    std::size_t k = 0;
    while (k + 1 < recorded.size() &&
           (recorded[k + 1].presentationTimeStamp() - first).seconds() <= t + 0.0005) {
        ++k;
    }
    return recorded[k];
}

TEST(ExportTrimTest, ATrimmedFrameIsTheWholeExportsFrameAtTheSameRecordingTime) {
    // Recording time 0 is the first picture, which need not be at the movie's time 0.
    for (const double firstFrame : {0.0, 0.25}) {
        SCOPED_TRACE("first picture at " + std::to_string(firstFrame) + " s of the movie");
        MediaTempDir dir;
        const PlioRecording recording =
            test::writeExportTestRecording(dir / "rec", movingMovie(firstFrame));
        const ExportSettings settings = movingSettings();
        PlioExport::exportMovie(recording, settings, dir / "whole.mp4", {});
        const std::vector<SampleBuffer> whole = test::readAllPictures(dir / "whole.mp4");
        ASSERT_EQ(static_cast<std::int64_t>(whole.size()),
                  PlioExport::frameCount(recording.duration));

        // What each output frame must show, rendered straight from the recorded frames.
        const PlioRenderer renderer(recording.size, recording.track, settings);
        const std::vector<SampleBuffer> recorded = test::readAllPictures(recording.videoURL);
        ASSERT_EQ(recorded.size(), 24u);
        ASSERT_GT(renderer.path().at(2.0).z, 1.5)
            << "the camera is zoomed at a trim's start: a camera planned from there is not";

        struct Case {
            const char* name;
            Trim trim;
        };
        const Case cases[] = {
            {"from a whole second", {1.0, 3.0}},
            {"from the start", {0.0, 2.5}},
            {"to the end", {2.0, 4.0}},
            {"from between two output frames", {1.2345, 2.5}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto out = dir / "trimmed.mp4";
            std::vector<double> progress;
            PlioExport::exportMovie(recording, settings, RecordingEdits{.trim = c.trim}, out,
                                    [&](double fraction) { progress.push_back(fraction); });

            const std::int64_t frames = PlioExport::frameCount(c.trim.end - c.trim.start);
            const std::vector<SampleBuffer> trimmed = test::readAllPictures(out);
            ASSERT_EQ(static_cast<std::int64_t>(trimmed.size()), frames);
            for (std::size_t k = 0; k < trimmed.size(); ++k) {
                ASSERT_EQ(trimmed[k].presentationTimeStamp(), MediaTime::make(k, 60)) << k;
            }
            EXPECT_NEAR(MediaAsset(out).durationSeconds(), static_cast<double>(frames) / 60, 1e-3);
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.front(), 0.0);
            EXPECT_EQ(progress.back(), 1.0);

            const double onGrid = c.trim.start * 60;
            for (const std::int64_t k :
                 {std::int64_t{0}, std::int64_t{1}, frames / 2, frames - 1}) {
                SCOPED_TRACE("output frame " + std::to_string(k));
                const PixelBuffer& frame = *trimmed[static_cast<std::size_t>(k)].imageBuffer();
                const double t = c.trim.start + static_cast<double>(k) / 60;
                const PixelBuffer& source = *recordedAt(recorded, t).imageBuffer();
                const QImage expected =
                    renderer.image(t, ImageView{source.baseAddress(), source.width(),
                                                source.height(), source.bytesPerRow()});
                EXPECT_LT(meanDifference(expected.constBits(),
                                         static_cast<int>(expected.bytesPerLine()), frame),
                          kEncoderTolerance);
                if (onGrid == std::round(onGrid)) {
                    const PixelBuffer& same =
                        *whole[static_cast<std::size_t>(onGrid) + static_cast<std::size_t>(k)]
                             .imageBuffer();
                    EXPECT_LT(meanDifference(same, frame), kEncoderTolerance);
                }
            }
            if (c.trim.start > 0) {
                EXPECT_GT(meanDifference(*whole[0].imageBuffer(), *trimmed[0].imageBuffer()), 5.0)
                    << "the trim's first frame is not the recording's";
            }
        }
    }
}

// The left channel of the mixed sound of `movie`, from time `start` on.
struct Sound {
    double start = 0;
    std::vector<double> left;
};

Sound soundOf(const std::filesystem::path& movie) {
    MediaAsset asset(movie);
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderAudioMixOutput>(
        asset.loadTracks(MediaType::audio),
        AudioStreamFormat{AudioSampleFormat::float32, 48000, 2});
    reader.add(output);
    EXPECT_TRUE(reader.startReading());
    Sound sound;
    bool first = true;
    while (auto buffer = output->copyNextSampleBuffer()) {
        if (first) {
            sound.start = buffer->presentationTimeStamp().seconds();
            first = false;
        }
        const std::span<const float> samples = buffer->audioBuffer()->floatSamples();
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            sound.left.push_back(samples[i]);
        }
    }
    return sound;
}

// Where the 440 Hz tone of `sound` lies against a sine of recording time, over
// recording times [from, to), when output time u is recording time `offset` + u: the
// phase difference as a time, in samples.
double toneLag(const Sound& sound, double offset, double from, double to) {
    double a = 0;
    double b = 0;
    for (std::size_t n = 0; n < sound.left.size(); ++n) {
        const double r = offset + sound.start + static_cast<double>(n) / 48000;
        if (r >= from && r < to) {
            a += sound.left[n] * std::sin(2 * std::numbers::pi * 440 * r);
            b += sound.left[n] * std::cos(2 * std::numbers::pi * 440 * r);
        }
    }
    return std::atan2(b, a) / (2 * std::numbers::pi * 440) * 48000;
}

// The length of the first audio track of `movie` as its container gives it, in seconds.
double audioTrackSeconds(const std::filesystem::path& movie) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, movie.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "libavformat cannot open " << movie;
        return -1;
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        }
    }
    return -1;
}

// The first time of `sound` where it is clearly on, or -1.
double onset(const Sound& sound) {
    for (std::size_t n = 0; n < sound.left.size(); ++n) {
        if (std::abs(sound.left[n]) > 0.1) {
            return sound.start + static_cast<double>(n) / 48000;
        }
    }
    return -1;
}

TEST(ExportTrimTest, TheSoundIsCutAtTheSameTimesToTheSample) {
    for (const double firstFrame : {0.0, 0.25}) {
        SCOPED_TRACE("first picture at " + std::to_string(firstFrame) + " s of the movie");
        MediaTempDir dir;
        ExportTestMovie movie = movingMovie(firstFrame);
        // A tone from 2 s of the movie on.
        movie.tones = {test::ExportTestTone{.kind = "system", .hz = 440, .start = 2.0, .end = 4.0}};
        const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
        ExportSettings settings = movingSettings();
        settings.showCursor = false;
        PlioExport::exportMovie(recording, settings, dir / "whole.mp4", {});
        const Sound whole = soundOf(dir / "whole.mp4");
        const double toneStart = 2.0 - firstFrame; // in recording time

        struct Case {
            const char* name;
            Trim trim;
        };
        const Case cases[] = {
            {"on the output's frames", {1.5, 3.5}},
            {"between them, on a sample", {1.4795, 3.6}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto out = dir / "trimmed.mp4";
            PlioExport::exportMovie(recording, settings, RecordingEdits{.trim = c.trim}, out, {});
            const Sound trimmed = soundOf(out);
            const double seconds =
                static_cast<double>(PlioExport::frameCount(c.trim.end - c.trim.start)) / 60;

            // As long as the picture: the movie's audio track ends with its last frame (the
            // writer ends an AAC track up to a millisecond early, trimmed or not; its last
            // AAC frame decodes whole, 1024 samples, and is cut by the track's length).
            EXPECT_NEAR(MediaAsset(out).durationSeconds(), seconds, 1e-3);
            EXPECT_NEAR(audioTrackSeconds(out), seconds, 1e-3);
            EXPECT_EQ(trimmed.start, 0.0);
            EXPECT_GE(static_cast<double>(trimmed.left.size()), seconds * 48000);
            EXPECT_LT(static_cast<double>(trimmed.left.size()), seconds * 48000 + 1024);
            EXPECT_NEAR(onset(trimmed), toneStart - c.trim.start, 0.003);
            // To the sample: the tone's phase at each recording time is the whole export's.
            const double lag = toneLag(trimmed, c.trim.start, toneStart + 0.2, toneStart + 1.2);
            const double wholeLag = toneLag(whole, 0, toneStart + 0.2, toneStart + 1.2);
            EXPECT_NEAR(lag, wholeLag, 0.25) << "samples";
        }
    }
}

// Edits are fitted to the recording before the export; a trim handed straight to the
// export's work that does not lie in the recording is refused before anything is made.
TEST(ExportTrimTest, ATrimOutsideTheRecordingIsFittedOrRefused) {
    MediaTempDir dir;
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(6, 6);
    movie.duration = 1.0;
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movie);
    const ExportSettings settings = movingSettings();
    const auto out = dir / "out.mp4";

    PlioExport::exportMovie(recording, settings, RecordingEdits{.trim = Trim{0.5, 99}}, out, {});
    EXPECT_EQ(test::readAllPictures(out).size(), 30u) << "from 0.5 s to the end";
    PlioExport::exportMovie(recording, settings, RecordingEdits{.trim = Trim{0.7, 0.2}}, out, {});
    EXPECT_EQ(test::readAllPictures(out).size(), 60u) << "a backward trim is dropped";
    fs::remove(out);

    const PlioRenderer renderer(recording.size, recording.track, settings);
    for (const Trim& trim : {Trim{0.7, 0.2}, Trim{-0.1, 0.5}, Trim{0.5, 1.5}, Trim{0.5, 0.5},
                             Trim{std::nan(""), 0.5}}) {
        EXPECT_THROW(PlioExport::render(recording, renderer, {}, trim, out, {}),
                     std::invalid_argument)
            << trim.start << " to " << trim.end;
    }
    EXPECT_FALSE(fs::exists(out));
}

// The hand-set zooms reach the camera of the export; the trim does not change it.
TEST(ExportTrimTest, HandSetZoomsReplaceTheAutomaticOnes) {
    MediaTempDir dir;
    const PlioRecording recording = test::writeExportTestRecording(dir / "rec", movingMovie());
    const ExportSettings settings = movingSettings();
    const std::vector<ZoomEdit> zooms{{0.2, 0.8, 3.0}};
    const PlioRenderer handSet(recording.size, recording.track, settings,
                               RecordingEdits{.trim = Trim{1, 2}, .zooms = zooms});
    EXPECT_EQ(handSet.path(), CameraPlanner::plan(recording.track, settings.camera(), zooms));
    const PlioRenderer none(recording.size, recording.track, settings,
                            RecordingEdits{.zooms = std::vector<ZoomEdit>{}});
    for (const CameraKey& key : none.path().keys) {
        ASSERT_EQ(key.z, 1.0) << "an empty list: no zoom, although the track has presses";
    }
    const PlioRenderer automatic(recording.size, recording.track, settings, RecordingEdits{});
    EXPECT_EQ(automatic.path(), CameraPlanner::plan(recording.track, settings.camera()));

    // In the movie: at 0.8 s the hand-set zoom shows fewer, wider stripes than the whole
    // picture has; the automatic zoom has not started yet.
    PlioExport::exportMovie(recording, settings, RecordingEdits{.zooms = zooms}, dir / "zoomed.mp4",
                            {});
    PlioExport::exportMovie(recording, settings, dir / "automatic.mp4", {});
    const auto stripes = [](const SampleBuffer& picture) {
        const PixelBuffer& image = *picture.imageBuffer();
        int runs = 0;
        bool inside = false;
        const std::uint8_t* row = image.row(image.height() - 4);
        for (int x = 0; x < image.width(); ++x) {
            const bool dark = row[4 * x + 1] < 12;
            runs += dark && !inside ? 1 : 0;
            inside = dark;
        }
        return runs;
    };
    const std::vector<SampleBuffer> zoomed = test::readAllPictures(dir / "zoomed.mp4");
    const std::vector<SampleBuffer> plain = test::readAllPictures(dir / "automatic.mp4");
    ASSERT_EQ(zoomed.size(), 240u);
    ASSERT_EQ(plain.size(), 240u);
    EXPECT_EQ(stripes(plain[48]), 16);
    EXPECT_LT(stripes(zoomed[48]) * 2, stripes(plain[48]));
}

} // namespace
} // namespace zin
