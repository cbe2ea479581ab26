// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Thin RAII around FFmpeg's C handles, and the one way the media layer turns an
// FFmpeg error code into a MediaError. Included only by the media sources.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zin {

struct FormatInputDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// A demuxer opened with avformat_open_input.
using FormatInputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
// Opens the movie `file` (its headers), every stream but `keptStream` skipped unread
// (none kept for -1, all for kAllStreams). Throws MediaError (fileMediaError).
inline constexpr int kAllStreams = -2;
FormatInputPtr openMovieInput(const std::filesystem::path& file, int keptStream);

struct FormatOutputDeleter {
    // Closes the file the muxer writes to (if it opened one) and frees the context.
    // Writes no trailer: finishing a file is an explicit step of its owner.
    void operator()(AVFormatContext* context) const;
};
// A muxer made with avformat_alloc_output_context2.
using FormatOutputPtr = std::unique_ptr<AVFormatContext, FormatOutputDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct SwsContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

struct SwrContextDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

// How a resampler turns stereo into mono: swresample's own downmix (each side at
// -3 dB), or the mean of the two sides.
enum class StereoToMono { swresampleDefault, mean };

// One side of a resampler: the channel layout, sample format and rate.
struct ResamplerFormat {
    const AVChannelLayout* layout;
    AVSampleFormat sampleFormat;
    int sampleRate;
};

// An initialised resampler from `in` to `out`. Mono into stereo goes to both sides at
// full level (swresample's default would lower it by 3 dB); stereo into mono follows
// `stereoToMono`. Throws MediaError "<what>: <FFmpeg's text>".
SwrContextPtr makeResampler(const ResamplerFormat& in, const ResamplerFormat& out,
                            StereoToMono stereoToMono, std::string_view what);

// FFmpeg reports through av_log, which prints to stderr; the product keeps no log and
// hands failures to its callers as MediaError, so FFmpeg stays silent unless the
// environment sets ZIN_FFMPEG_LOG (then it prints its usual lines). Called by every
// entry point of the media layer; idempotent.
void quietFFmpegLogs();

// Whether `format`'s reading has reached the end of its file, where a sample cut short
// by the end of the file (a movie whose writer died) leaves it.
bool atEndOfFile(const AVFormatContext* format);

// Allocations that only fail when memory is exhausted; they throw std::bad_alloc.
FramePtr makeFrame();
PacketPtr makePacket();

// FFmpeg's own text for an error code ("Invalid data found when processing input").
std::string ffmpegErrorText(int error);
// "<what>: <FFmpeg's text>", the shape of every MediaError message of this layer.
std::string ffmpegErrorMessage(std::string_view what, int error);

} // namespace zin
