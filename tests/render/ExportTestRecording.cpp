// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/ExportTestRecording.h"

#include "media/MovieWriter.h"
#include "media/PixelBuffer.h"
#include "media/SampleBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zin::test {

namespace fs = std::filesystem;

namespace {

// Used for the tone synthesis, the writer's audio settings and the time scale of each chunk's
// timestamp, so a chunk's start is an exact whole number of samples.
constexpr int kSampleRate = 48000;
constexpr int kChunk = 1024; // audio frames per appended buffer

// With `striped`, a 320 px wide picture gets 16 stripes, at x = 0 to 3, 20 to 23 and so on, and a
// block that fills the left quarter of its width over the top quarter of its height. Black is 0
// and the darkest grey is 24, so a reader can tell them apart at 12.
std::shared_ptr<PixelBuffer> greyPicture(int width, int height, std::uint8_t level, bool striped) {
    auto picture = PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = picture->row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const bool dark = striped && (x % 20 < 4 || (x < width / 4 && y < height / 4));
            p[0] = p[1] = p[2] = dark ? 0 : level;
            p[3] = 255;
        }
    }
    return picture;
}

// `first` is the chunk's position in samples from the movie's start; every channel carries the
// same signal.
SampleBuffer toneChunk(const ExportTestTone& tone, std::int64_t first, int frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames) * tone.channels);
    for (int i = 0; i < frames; ++i) {
        // Time comes from the absolute sample index, not the index in the chunk, so the sine runs
        // on across chunk borders without a jump in phase. The phase also counts from the movie's
        // zero, not from `tone.start`.
        const double t = static_cast<double>(first + i) / kSampleRate;
        const bool on = t >= tone.start && t < tone.end;
        const float v =
            on ? 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * tone.hz * t)) : 0.0f;
        for (int c = 0; c < tone.channels; ++c) {
            samples[static_cast<std::size_t>(i) * tone.channels + c] = v;
        }
    }
    auto audio = AudioBuffer::copy({AudioSampleFormat::float32, kSampleRate, tone.channels},
                                   samples.data(), frames);
    return SampleBuffer::withAudio(audio, MediaTime::make(first, kSampleRate));
}

} // namespace

// Each time is computed from k rather than by adding steps, so rounding errors don't pile up: at 6
// fps from 0.25, picture 3 is at 0.75.
std::vector<double> exportTestTimes(int count, double fps, double start) {
    std::vector<double> times;
    for (int k = 0; k < count; ++k) {
        times.push_back(start + k / fps);
    }
    return times;
}

// Picture 0 is 24 and picture 23 is 208; from k = 29 on the sum passes 255 and the cast wraps.
std::uint8_t exportTestLevel(int k) {
    return static_cast<std::uint8_t>(24 + 8 * k);
}

// Rounds to the nearest step, so a level up to 3 off still names its picture: 35 gives 11 / 8 =
// 1.375, hence 1. The result isn't clamped: a level of 19 or less gives a negative index.
int exportTestFrameIndex(std::uint8_t level) {
    return static_cast<int>(std::lround((level - 24) / 8.0));
}

PlioRecording writeExportTestRecording(const fs::path& folder, const ExportTestMovie& movie) {
    fs::create_directories(folder);
    const fs::path video = folder / "video.mov";
    fs::remove(video);
    {
        // The writer lives only in this block, so it is destroyed before the folder is loaded
        // below.
        MovieWriter writer(video, MovieFileType::quickTimeMovie);
        std::shared_ptr<MovieWriterInput> videoInput;
        // Without video `videoInput` stays null; that holds only when `frameTimes` is empty, so
        // the picture loop never touches it.
        const bool hasVideo = !movie.frameTimes.empty() || movie.writeVideoTrackWithoutFrames;
        if (hasVideo) {
            videoInput = MovieWriterInput::video(VideoOutputSettings{
                .width = movie.width,
                .height = movie.height,
                .averageBitRate = 0,
                .maxKeyFrameInterval = 0,
                .maxKeyFrameIntervalDuration = 0,
                .expectedSourceFrameRate = 30,
                .encoderPreset = "ultrafast",
            });
            writer.add(videoInput);
        }
        // Kept in the order of `movie.tones`, since the append loop pairs the two by index.
        std::vector<std::shared_ptr<MovieWriterInput>> audioInputs;
        for (const ExportTestTone& tone : movie.tones) {
            audioInputs.push_back(MovieWriterInput::audio(
                AudioOutputSettings{.sampleRate = kSampleRate, .channels = tone.channels}));
            writer.add(audioInputs.back());
        }
        if (!writer.startWriting()) {
            ADD_FAILURE() << "startWriting: " << writer.error()->what();
            return {};
        }
        // The session starts at zero, not at the first picture, so a first picture at 0.25 s stays
        // a quarter second into the timeline.
        writer.startSession(MediaTime::zero());
        for (std::size_t k = 0; k < movie.frameTimes.size(); ++k) {
            const auto picture = greyPicture(movie.width, movie.height,
                                             exportTestLevel(static_cast<int>(k)), movie.striped);
            EXPECT_TRUE(videoInput->append(SampleBuffer::withImage(
                picture, MediaTime::fromSeconds(movie.frameTimes[k], 90000))))
                << "picture " << k;
        }
        // Rounded up so that the sound covers the whole duration: 4.25 s is 204000 samples,
        // written as 199 full chunks and a last one of 224.
        const auto total = static_cast<std::int64_t>(std::ceil(movie.duration * kSampleRate));
        for (std::size_t a = 0; a < movie.tones.size(); ++a) {
            for (std::int64_t first = 0; first < total; first += kChunk) {
                const int frames = static_cast<int>(std::min<std::int64_t>(kChunk, total - first));
                EXPECT_TRUE(audioInputs[a]->append(toneChunk(movie.tones[a], first, frames)));
            }
        }
        writer.endSession(MediaTime::fromSeconds(movie.duration, 90000));
        if (writer.finishWritingAndWait() != MovieWriter::Status::completed) {
            ADD_FAILURE() << "finishWriting: " << writer.error()->what();
            return {};
        }
    }

    Track track;
    track.duration = movie.duration;
    track.width = movie.width;
    track.height = movie.height;
    track.samples = movie.samples;
    // The kinds follow the order in which the audio tracks were added to the movie; without tones
    // `track.audio` keeps its default.
    if (!movie.tones.empty()) {
        std::vector<std::string> kinds;
        for (const ExportTestTone& tone : movie.tones) {
            kinds.push_back(tone.kind);
        }
        track.audio = kinds;
    }
    track.write(folder / "track.json");

    // Also taken when `writeVideoTrackWithoutFrames` is set but there are no frame times.
    if (movie.frameTimes.empty()) {
        // No picture: the loader refuses such a movie, so the value is made by hand.
        return PlioRecording{
            .folder = folder,
            .videoURL = video,
            .track = track,
            .size = Size{static_cast<double>(movie.width), static_cast<double>(movie.height)},
            .duration = movie.duration,
            .audioTracks = {}};
    }
    return PlioRecording::load(folder);
}

} // namespace zin::test
