// SPDX-License-Identifier: GPL-3.0-or-later
// The export benchmark's helpers (run.sh does the timing):
//   export_bench record FOLDER [SECONDS [WIDTH HEIGHT]]
//                                      makes the recording that is exported (20 s at
//                                      1920x1080 unless told otherwise: longer, smaller
//                                      ones show how an export's memory grows with length)
//   export_bench prerender FOLDER FILE renders every output frame of its vertical export
//                                      as the export does and writes them to FILE as raw
//                                      YUV 4:2:0 (BT.709), the encoder's own input
//   export_bench track FOLDER SECONDS WIDTH HEIGHT
//                                      writes only FOLDER/track.json, for a video.mov made
//                                      elsewhere (run.sh's ffmpeg testsrc2 fixture)
//   export_bench settings              prints the export's x264 preset, the vertical
//                                      format's bit rate and the x264 threads, lookahead
//                                      and options it uses, for the peers' command lines
// FOLDER/video.mov: 20 s of a 1920x1080 desktop (by default) at 30 fps as the recorder
// writes it (a text window that scrolls for the first half of every 4 s, a still screen
// otherwise, where the recorder repeats its last picture), with a system-audio track;
// FOLDER/track.json: the cursor sampled 62.5 times a second, gliding between points
// of interest, resting, and pressing at about every other rest.
#include "media/ScreenContent.h"

#include "media/AssetReader.h"
#include "media/ColorConversion.h"
#include "media/MovieWriter.h"
#include "recording/PlioRecording.h"
#include "recording/Track.h"
#include "render/PlioExport.h"
#include "render/PlioRenderer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

using namespace zin;
namespace fs = std::filesystem;

namespace {

constexpr int kFps = 30;
constexpr int kSampleRate = 48000;

struct RecordingShape {
    double seconds = 20;
    int width = 1920;
    int height = 1080;
};

struct Stop {
    double x, y;
    bool press;
};

// Where the cursor goes: 8 stops, 2.5 s each (0.7 s gliding there, then resting).
constexpr Stop kStops[] = {{0.30, 0.35, true}, {0.62, 0.30, false}, {0.70, 0.55, true},
                           {0.25, 0.70, true}, {0.45, 0.45, false}, {0.80, 0.75, true},
                           {0.55, 0.25, true}, {0.35, 0.60, false}};

Track makeTrack(const RecordingShape& shape) {
    Track track;
    track.duration = shape.seconds;
    track.width = shape.width;
    track.height = shape.height;
    track.audio = std::vector<std::string>{"system"};
    const int stops = static_cast<int>(std::size(kStops));
    for (int i = 0; i * 0.016 <= shape.seconds; ++i) {
        const double t = i * 0.016;
        const int stop = static_cast<int>(t / 2.5) % stops;
        const double into = t - stop * 2.5;
        const Stop& from = kStops[(stop + stops - 1) % stops];
        const Stop& to = kStops[stop];
        const double glide = std::min(into / 0.7, 1.0);
        const double eased = glide * glide * (3 - 2 * glide);
        const bool down = to.press && into >= 1.2 && into < 1.32;
        track.samples.push_back(CursorSample{.t = t,
                                             .x = from.x + (to.x - from.x) * eased,
                                             .y = from.y + (to.y - from.y) * eased,
                                             .down = down});
    }
    return track;
}

int record(const fs::path& folder, const RecordingShape& shape) {
    fs::create_directories(folder);
    const fs::path movie = folder / "video.mov";
    fs::remove(movie);
    MovieWriter writer(movie, MovieFileType::quickTimeMovie);
    auto video = MovieWriterInput::video(VideoOutputSettings{
        .width = shape.width,
        .height = shape.height,
        .averageBitRate = 4'000'000,
        .maxKeyFrameInterval = 0,
        .maxKeyFrameIntervalDuration = 0,
        .expectedSourceFrameRate = kFps,
        .encoderPreset = kRealTimeVideoPreset,
    });
    auto audio = MovieWriterInput::audio(
        AudioOutputSettings{.sampleRate = kSampleRate, .channels = 2, .bitRate = 160'000});
    writer.add(video);
    writer.add(audio);
    if (!writer.startWriting()) {
        std::fprintf(stderr, "startWriting: %s\n", writer.error()->what());
        return 1;
    }
    writer.startSession(MediaTime::zero());
    bench::RecorderContent content(shape.width, shape.height);
    const auto frames = static_cast<int>(shape.seconds * kFps);
    constexpr int kChunk = 1024;
    std::int64_t audioFrames = 0;
    for (int i = 0; i < frames; ++i) {
        if (!video->append(SampleBuffer::withImage(content.frame(i), MediaTime::make(i, kFps)))) {
            std::fprintf(stderr, "picture %d refused\n", i);
            return 1;
        }
        // Sound up to the end of this picture: a soft chord that swells and fades.
        const auto until = static_cast<std::int64_t>((i + 1) * kSampleRate / kFps);
        while (audioFrames < until) {
            std::vector<float> pcm(2 * kChunk);
            for (int k = 0; k < kChunk; ++k) {
                const double t = static_cast<double>(audioFrames + k) / kSampleRate;
                const double level = 0.15 * (1 + std::sin(2 * std::numbers::pi * t / 4));
                const auto v =
                    static_cast<float>(level * (std::sin(2 * std::numbers::pi * 220 * t) +
                                                0.5 * std::sin(2 * std::numbers::pi * 330 * t)));
                pcm[2 * k] = pcm[2 * k + 1] = v;
            }
            audio->append(SampleBuffer::withAudio(
                AudioBuffer::copy({AudioSampleFormat::float32, kSampleRate, 2}, pcm.data(), kChunk),
                MediaTime::make(audioFrames, kSampleRate)));
            audioFrames += kChunk;
        }
    }
    writer.endSession(MediaTime::make(frames, kFps));
    if (writer.finishWritingAndWait() != MovieWriter::Status::completed) {
        std::fprintf(stderr, "finish: %s\n", writer.error() ? writer.error()->what() : "?");
        return 1;
    }
    makeTrack(shape).write(folder / "track.json");
    return 0;
}

int prerender(const fs::path& folder, const fs::path& file) {
    const PlioRecording recording = PlioRecording::load(folder);
    const PlioRenderer renderer(recording.size, recording.track, ExportSettings());
    const int width = static_cast<int>(renderer.outputSize().width);
    const int height = static_cast<int>(renderer.outputSize().height);

    MediaAsset asset(recording.videoURL);
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderTrackOutput>(asset.loadTracks(MediaType::video)[0]);
    reader.add(output);
    if (!reader.startReading()) {
        std::fprintf(stderr, "startReading: %s\n", reader.error()->what());
        return 1;
    }
    std::optional<SampleBuffer> current = output->copyNextSampleBuffer();
    std::optional<SampleBuffer> upcoming = output->copyNextSampleBuffer();
    const MediaTime start = current->presentationTimeStamp();

    auto rendered = PixelBuffer::create(width, height);
    std::vector<std::uint8_t> yuv(static_cast<std::size_t>(width) * height * 3 / 2);
    const YuvPlanes planes{yuv.data(),
                           width,
                           yuv.data() + width * height,
                           width / 2,
                           yuv.data() + width * height * 5 / 4,
                           width / 2};
    std::ofstream out(file, std::ios::binary);
    const std::int64_t frames = PlioExport::frameCount(recording.duration);
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / PlioExport::exportFPS;
        while (upcoming && (upcoming->presentationTimeStamp() - start).seconds() <= t + 0.0005) {
            current = std::move(upcoming);
            upcoming = output->copyNextSampleBuffer();
        }
        const PixelBuffer& source = *current->imageBuffer();
        renderer.render(
            t,
            ImageView{source.baseAddress(), source.width(), source.height(), source.bytesPerRow()},
            MutableImageView{rendered->baseAddress(), width, height, rendered->bytesPerRow()});
        convertBGRAToI420BT709(rendered->baseAddress(), rendered->bytesPerRow(), width, height,
                               planes);
        out.write(reinterpret_cast<const char*>(yuv.data()),
                  static_cast<std::streamsize>(yuv.size()));
    }
    return out ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && (argc == 3 || argc == 4 || argc == 6)) {
        RecordingShape shape;
        if (argc >= 4) {
            shape.seconds = std::atof(argv[3]);
        }
        if (argc == 6) {
            shape.width = std::atoi(argv[4]);
            shape.height = std::atoi(argv[5]);
        }
        if (!(shape.seconds > 0 && shape.seconds <= 24 * 3600) || shape.width < 64 ||
            shape.height < 64 || shape.width % 2 != 0 || shape.height % 2 != 0) {
            std::fprintf(stderr, "record: SECONDS up to a day, WIDTH and HEIGHT even, >= 64\n");
            return 2;
        }
        return record(argv[2], shape);
    }
    if (mode == "track" && argc == 6) {
        const RecordingShape shape{std::atof(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
        if (!(shape.seconds > 0 && shape.seconds <= 24 * 3600) || shape.width < 64 ||
            shape.height < 64) {
            std::fprintf(stderr, "track: SECONDS up to a day, WIDTH and HEIGHT >= 64\n");
            return 2;
        }
        makeTrack(shape).write(fs::path(argv[2]) / "track.json");
        return 0;
    }
    if (mode == "prerender" && argc == 4) {
        return prerender(argv[2], argv[3]);
    }
    if (mode == "settings" && argc == 2) {
        std::printf(
            "%s %lld threads=%d:rc-lookahead=%d:sync-lookahead=%d:%s\n", kOfflineVideoPreset,
            static_cast<long long>(PlioExport::averageBitRate(1080, 1920)),
            PlioExport::exportEncoderThreads(), PlioExport::kExportEncoderLookahead,
            PlioExport::kExportEncoderLookaheadThreadFrames, PlioExport::kExportEncoderOptions);
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: %s record FOLDER [SECONDS [WIDTH HEIGHT]] | track FOLDER SECONDS WIDTH HEIGHT | "
        "prerender FOLDER FILE | settings\n",
        argv[0]);
    return 2;
}
