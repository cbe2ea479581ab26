// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's mixed sound as bytes, before any sound server: a track that starts late
// in the movie must be heard at its own time, with silence before it.
#include "editor/PreviewAudioFeed.h"

#include "editor/EditorTestSupport.h"
#include "media/FFmpeg.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace zin {
namespace {

using test::MediaTempDir;

constexpr int kRate = PreviewAudioFeed::sampleRate;

// Fails the test when an FFmpeg call did.
bool ok(int result, const char* what) {
    if (result < 0) {
        ADD_FAILURE() << ffmpegErrorMessage(what, result);
        return false;
    }
    return true;
}

// A QuickTime movie with one AAC stereo track whose first sample lies at `start` seconds
// (the container says so with an empty edit, as cameras and other recorders do): a
// 440 Hz tone from there to `end`. Written with FFmpeg directly, since the product's own
// writer always begins its tracks at the movie's start.
bool writeLateTrackMovie(const std::filesystem::path& file, double start, double end) {
    AVFormatContext* rawOutput = nullptr;
    if (!ok(avformat_alloc_output_context2(&rawOutput, nullptr, "mov", file.c_str()), "output")) {
        return false;
    }
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(
        rawOutput, [](AVFormatContext* c) {
            if (c->pb != nullptr) {
                avio_closep(&c->pb);
            }
            avformat_free_context(c);
        });
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    const std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> encoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = kRate;
    av_channel_layout_default(&encoder->ch_layout, 2);
    encoder->bit_rate = 128000;
    encoder->time_base = AVRational{1, kRate};
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!ok(avcodec_open2(encoder.get(), codec, nullptr), "open encoder")) {
        return false;
    }
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    stream->time_base = encoder->time_base;
    if (!ok(avcodec_parameters_from_context(stream->codecpar, encoder.get()), "parameters") ||
        !ok(avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE), "open file") ||
        !ok(avformat_write_header(output.get(), nullptr), "header")) {
        return false;
    }
    FramePtr frame = makeFrame();
    const std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(
        av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    const auto drain = [&]() {
        for (;;) {
            const int result = avcodec_receive_packet(encoder.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return true;
            }
            if (!ok(result, "encode")) {
                return false;
            }
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (!ok(av_interleaved_write_frame(output.get(), packet.get()), "write")) {
                return false;
            }
        }
    };
    const auto first = static_cast<std::int64_t>(std::llround(start * kRate));
    const auto last = static_cast<std::int64_t>(std::llround(end * kRate));
    for (std::int64_t at = first; at < last; at += encoder->frame_size) {
        frame->format = encoder->sample_fmt;
        frame->nb_samples = encoder->frame_size;
        frame->sample_rate = kRate;
        if (!ok(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "layout") ||
            !ok(av_frame_get_buffer(frame.get(), 0), "buffer")) {
            return false;
        }
        for (int i = 0; i < frame->nb_samples; ++i) {
            const double t = static_cast<double>(at + i) / kRate;
            const float v =
                t < end ? 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * t))
                        : 0.0f;
            reinterpret_cast<float*>(frame->data[0])[i] = v;
            reinterpret_cast<float*>(frame->data[1])[i] = v;
        }
        frame->pts = at;
        if (!ok(avcodec_send_frame(encoder.get(), frame.get()), "send") || !drain()) {
            return false;
        }
        av_frame_unref(frame.get());
    }
    if (!ok(avcodec_send_frame(encoder.get(), nullptr), "flush") || !drain()) {
        return false;
    }
    return ok(av_write_trailer(output.get()), "trailer");
}

// Everything the feed mixes, as the left channel's samples in [-1, 1].
std::vector<double> drain(PreviewAudioFeed& feed) {
    std::vector<double> left;
    std::vector<char> chunk(PreviewAudioFeed::bytesPerFrame * 4096);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<char> bytes;
    for (;;) {
        const bool ended = feed.finished(); // before taking: nothing is added after it
        const std::size_t n = feed.take(chunk.data(), chunk.size());
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (n == 0) {
            if (ended || std::chrono::steady_clock::now() > deadline) {
                EXPECT_TRUE(ended) << "the feed did not finish";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (std::size_t i = 0; i + PreviewAudioFeed::bytesPerFrame <= bytes.size();
         i += PreviewAudioFeed::bytesPerFrame) {
        std::int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + i, sizeof sample);
        left.push_back(sample / 32768.0);
    }
    return left;
}

TEST(PreviewAudioFeedTest, ATrackThatStartsLateIsHeardAtItsOwnTime) {
    MediaTempDir dir;
    const std::filesystem::path movie = dir.path() / "late.mov";
    ASSERT_TRUE(writeLateTrackMovie(movie, 0.5, 2.0));
    const std::vector<AssetTrack> tracks = MediaAsset(movie).loadTracks(MediaType::audio);
    ASSERT_EQ(tracks.size(), 1u);

    // From the movie's start, from before the track, and from inside it.
    for (const double from : {0.0, 0.2, 1.0}) {
        SCOPED_TRACE(from);
        PreviewAudioFeed feed(movie, tracks, from);
        const std::vector<double> left = drain(feed);
        // The bytes cover the movie from `from` to the track's end.
        EXPECT_NEAR(static_cast<double>(left.size()) / kRate, 2.0 - from, 0.05);
        const double silentFor = std::max(0.0, 0.5 - from);
        const auto onset =
            std::find_if(left.begin(), left.end(), [](double x) { return std::abs(x) > 0.1; });
        ASSERT_NE(onset, left.end()) << "no sound at all";
        EXPECT_NEAR(static_cast<double>(onset - left.begin()) / kRate, silentFor, 0.025);
        // After the onset, the tone itself.
        const auto toneFrom = static_cast<std::size_t>((silentFor + 0.05) * kRate);
        ASSERT_LT(toneFrom + kRate / 5, left.size());
        const std::vector<double> tone(left.begin() + static_cast<std::ptrdiff_t>(toneFrom),
                                       left.begin() +
                                           static_cast<std::ptrdiff_t>(toneFrom + kRate / 5));
        EXPECT_GT(test::toneShare(tone, 440, kRate), 0.9);
    }
}

} // namespace
} // namespace zin
