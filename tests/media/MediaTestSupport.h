// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the media tests: small movies made at test time, a libavformat
// probe that looks at a file independently of the code under test, and tone analysis.

#include "media/AssetReader.h"
#include "media/MediaAsset.h"
#include "media/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace zin::test {

namespace fs = std::filesystem;

// A folder of its own per test, removed afterwards.
class MediaTempDir {
public:
    MediaTempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = fs::temp_directory_path() /
                 (std::string("zin-media-") + info->test_suite_name() + "-" + info->name());
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~MediaTempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

struct Bgra {
    std::uint8_t b, g, r;
};

// A picture of `width` x `height` filled with `colour`.
inline std::shared_ptr<PixelBuffer> solidPicture(int width, int height, Bgra colour) {
    auto picture = PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = picture->row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = colour.b;
            p[1] = colour.g;
            p[2] = colour.r;
            p[3] = 255;
        }
    }
    return picture;
}

// A busy picture that changes with `frame` (moving noise-like pattern): content an
// encoder has to spend bits on.
inline std::shared_ptr<PixelBuffer> busyPicture(int width, int height, int frame) {
    auto picture = PixelBuffer::create(width, height);
    std::uint32_t seed = 2166136261u ^ static_cast<std::uint32_t>(frame);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = picture->row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            seed = seed * 1664525u + 1013904223u;
            const int base = ((x + frame * 3) / 8 + y / 8) % 2 ? 200 : 40;
            p[0] = static_cast<std::uint8_t>(base + (seed >> 27));
            p[1] = static_cast<std::uint8_t>(base / 2 + ((seed >> 19) & 31));
            p[2] = static_cast<std::uint8_t>(255 - base + ((seed >> 11) & 15) - 15);
            p[3] = 255;
        }
    }
    return picture;
}

// `frames` frames of a sine tone, float interleaved; mono tones repeat on every channel.
inline std::shared_ptr<const AudioBuffer> tone(double hz, int channels, int sampleRate,
                                               std::int64_t firstFrame, int frames,
                                               float amplitude = 0.4f) {
    std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(firstFrame + i) / sampleRate;
        const float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * t));
        for (int c = 0; c < channels; ++c) {
            samples[static_cast<std::size_t>(i) * channels + c] = v;
        }
    }
    return AudioBuffer::copy({AudioSampleFormat::float32, sampleRate, channels}, samples.data(),
                             frames);
}

// Power of `hz` in `samples` of one channel (Goertzel), relative to the signal's total
// power: near 1 for a pure tone at hz, near 0 for a tone elsewhere.
inline double toneShare(const std::vector<double>& samples, double hz, int sampleRate) {
    const double w = 2 * std::numbers::pi * hz / sampleRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (double x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double n = static_cast<double>(samples.size());
    return total > 0 ? (2 * power / n) / total : 0;
}

// What libavformat sees in a file, to check the writer without the reader under test.
struct ProbedStream {
    std::string codec;
    int profile = 0;
    int width = 0, height = 0;
    int channels = 0;
    int sampleRate = 0;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int trackID = 0;
    std::int64_t bytes = 0;            // sum of packet sizes
    std::vector<double> keyFrameTimes; // seconds
    int packets = 0;
};

inline std::vector<ProbedStream> probe(const fs::path& file) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "libavformat cannot open " << file;
        return {};
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    avformat_find_stream_info(context.get(), nullptr); // fills in profile and pixel format
    std::vector<ProbedStream> streams(context->nb_streams);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* s = context->streams[i];
        const AVCodecParameters* p = s->codecpar;
        ProbedStream& out = streams[i];
        out.codec = avcodec_get_name(p->codec_id);
        out.profile = p->profile;
        out.width = p->width;
        out.height = p->height;
        out.channels = p->ch_layout.nb_channels;
        out.sampleRate = p->sample_rate;
        out.primaries = p->color_primaries;
        out.transfer = p->color_trc;
        out.matrix = p->color_space;
        out.pixelFormat = static_cast<AVPixelFormat>(p->format);
        out.trackID = s->id;
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context.get(), packet) >= 0) {
        ProbedStream& out = streams[packet->stream_index];
        out.bytes += packet->size;
        ++out.packets;
        if (packet->flags & AV_PKT_FLAG_KEY) {
            out.keyFrameTimes.push_back(static_cast<double>(packet->pts) *
                                        av_q2d(context->streams[packet->stream_index]->time_base));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return streams;
}

// The top-level box types of an ISO/QuickTime file, in file order.
inline std::vector<std::string> topLevelBoxes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> boxes;
    const auto size = static_cast<std::uint64_t>(fs::file_size(file));
    std::uint64_t at = 0;
    while (at + 8 <= size) {
        in.seekg(static_cast<std::streamoff>(at));
        unsigned char header[16];
        in.read(reinterpret_cast<char*>(header), 8);
        std::uint64_t length =
            (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        if (length == 1) {
            in.read(reinterpret_cast<char*>(header + 8), 8);
            length = 0;
            for (int i = 8; i < 16; ++i) {
                length = (length << 8) | header[i];
            }
        } else if (length == 0) {
            break;
        }
        if (length < 8) {
            break;
        }
        at += length;
    }
    return boxes;
}

// Every picture of the movie's first video track.
inline std::vector<SampleBuffer> readAllPictures(const fs::path& file) {
    MediaAsset asset(file);
    auto tracks = asset.loadTracks(MediaType::video);
    if (tracks.empty()) {
        ADD_FAILURE() << "no video track in " << file;
        return {};
    }
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderTrackOutput>(tracks[0]);
    reader.add(output);
    EXPECT_TRUE(reader.startReading()) << (reader.error() ? reader.error()->what() : "");
    std::vector<SampleBuffer> pictures;
    while (auto buffer = output->copyNextSampleBuffer()) {
        pictures.push_back(*buffer);
    }
    EXPECT_EQ(reader.status(), AssetReader::Status::completed)
        << (reader.error() ? reader.error()->what() : "");
    return pictures;
}

} // namespace zin::test
