// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a recording-like movie (real-time video, stereo system audio, mono microphone)
// to argv[1] as fast as the encoders take it (with "--paced" as argv[2]: one second of
// media each second, as a recorder does), printing "t=<seconds>" on stdout after each
// second of media appended. The crash test kills it with SIGKILL part way; left alone it
// stops after two minutes of media and finishes the movie.
#include "media/MovieWriter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string_view>
#include <thread>
#include <vector>

using namespace zin;

namespace {

void waitUntilReady(MovieWriterInput& input) {
    while (!input.isReadyForMoreMediaData()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::shared_ptr<const AudioBuffer> sine(double hz, int channels, std::int64_t first, int frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const float v = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * hz *
                                                           static_cast<double>(first + i) / 48000));
        for (int c = 0; c < channels; ++c) {
            samples[static_cast<std::size_t>(i) * channels + c] = v;
        }
    }
    return AudioBuffer::copy({AudioSampleFormat::float32, 48000, channels}, samples.data(), frames);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string_view(argv[2]) == "--paced")) {
        std::fprintf(stderr, "usage: %s movie.mov [--paced]\n", argv[0]);
        return 2;
    }
    const bool paced = argc == 3;
    try {
        MovieWriter writer(argv[1], MovieFileType::quickTimeMovie);
        VideoOutputSettings settings;
        settings.width = 320;
        settings.height = 240;
        settings.averageBitRate = 1'000'000;
        auto video = MovieWriterInput::video(settings);
        auto system = MovieWriterInput::audio({48000, 2, 160000});
        auto mic = MovieWriterInput::audio({48000, 1, 96000});
        for (const auto& input : {video, system, mic}) {
            input->setExpectsMediaDataInRealTime(true);
            writer.add(input);
        }
        if (!writer.startWriting()) {
            std::fprintf(stderr, "%s\n", writer.error()->what());
            return 1;
        }
        const MediaTime origin = MediaTime::make(123, 1);
        writer.startSession(origin);
        const auto wallStart = std::chrono::steady_clock::now();
        for (int frame = 0; frame < 30 * 120; ++frame) {
            if (paced) {
                std::this_thread::sleep_until(wallStart +
                                              frame * std::chrono::microseconds(33'333));
            }
            // A moving bar, so every frame is a real picture.
            auto next = PixelBuffer::create(320, 240);
            for (int y = 0; y < 240; ++y) {
                std::uint8_t* p = next->row(y);
                for (int x = 0; x < 320; ++x, p += 4) {
                    const bool bar = (x + frame * 4) % 320 < 40;
                    p[0] = bar ? 250 : static_cast<std::uint8_t>(y);
                    p[1] = static_cast<std::uint8_t>(x * 255 / 320);
                    p[2] = bar ? 30 : 128;
                    p[3] = 255;
                }
            }
            const MediaTime t = origin + MediaTime::make(frame, 30);
            waitUntilReady(*video);
            video->append(SampleBuffer::withImage(next, t));
            waitUntilReady(*system);
            system->append(SampleBuffer::withAudio(sine(440, 2, frame * 1600LL, 1600), t));
            waitUntilReady(*mic);
            mic->append(SampleBuffer::withAudio(sine(1000, 1, frame * 1600LL, 1600), t));
            if ((frame + 1) % 30 == 0) {
                std::printf("t=%d\n", (frame + 1) / 30);
                std::fflush(stdout);
            }
        }
        writer.endSession(origin + MediaTime::make(30 * 120, 30));
        return writer.finishWritingAndWait() == MovieWriter::Status::completed ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
