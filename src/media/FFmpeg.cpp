// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/FFmpeg.h"

#include "media/MediaAsset.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace zin {

// Wraps FFmpeg's C calls for opening movies, closing muxers, building resamplers and allocating
// frames and packets. Raw pointers go straight into owning types, so a later throw frees them.
// Failed allocations of frames and packets become std::bad_alloc, while failed opens and resampler
// setups become MediaError. ffmpegErrorMessage builds error messages by joining the caller's
// prefix to ffmpegErrorText.
FormatInputPtr openMovieInput(const std::filesystem::path& file, int keptStream) {
    AVFormatContext* raw = nullptr;
    const int error = avformat_open_input(&raw, file.string().c_str(), nullptr, nullptr);
    if (error < 0) {
        throw fileMediaError(file, error);
    }
    FormatInputPtr format(raw);
    // With three streams and keptStream 1, streams 0 and 2 are discarded. A keptStream of -1
    // equals no index, so the loop discards every stream.
    if (keptStream != kAllStreams) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            format->streams[i]->discard =
                static_cast<int>(i) == keptStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
    }
    return format;
}

void FormatOutputDeleter::operator()(AVFormatContext* context) const {
    if (context == nullptr) {
        return;
    }
    // Freeing the context does not close its pb, so that comes first. Formats flagged AVFMT_NOFILE
    // have no pb to close. A pb already closed by MovieMuxer is null here, which avio_closep
    // accepts.
    if (context->oformat != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) {
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
}

SwrContextPtr makeResampler(const ResamplerFormat& in, const ResamplerFormat& out,
                            StereoToMono stereoToMono, std::string_view what) {
    SwrContext* raw = nullptr;
    // FFmpeg 5.1 declares the layouts non-const; it only copies them.
    int error = swr_alloc_set_opts2(
        &raw, const_cast<AVChannelLayout*>(out.layout), out.sampleFormat, out.sampleRate,
        const_cast<AVChannelLayout*>(in.layout), in.sampleFormat, in.sampleRate, 0, nullptr);
    SwrContextPtr resampler(raw);
    if (error < 0) {
        throw MediaError(ffmpegErrorMessage(what, error));
    }
    const int inChannels = in.layout->nb_channels;
    const int outChannels = out.layout->nb_channels;
    // A custom matrix is accepted only between allocation and swr_init. Entry in + stride * out
    // weighs one input channel in one output channel, so stride 1 here feeds the single input to
    // both outputs.
    if (inChannels == 1 && outChannels == 2) {
        const double matrix[2] = {1.0, 1.0};
        error = swr_set_matrix(resampler.get(), matrix, 1);
    } else if (inChannels == 2 && outChannels == 1 && stereoToMono == StereoToMono::mean) {
        // Samples of 0.8 and 0.4 give 0.6.
        const double matrix[2] = {0.5, 0.5};
        error = swr_set_matrix(resampler.get(), matrix, 2);
    }
    if (error >= 0) {
        error = swr_init(resampler.get());
    }
    if (error < 0) {
        throw MediaError(ffmpegErrorMessage(what, error));
    }
    return resampler;
}

void quietFFmpegLogs() {
    static std::once_flag once;
    // The product keeps no log and its errors carry FFmpeg's text already; FFmpeg's own
    // lines on stderr ("moov atom not found") only confuse. ZIN_FFMPEG_LOG=1 brings
    // them back for debugging.
    std::call_once(once, [] {
        const char* debug = std::getenv("ZIN_FFMPEG_LOG");
        // Unset, empty or starting with '0' means quiet. The level applies to the whole process.
        av_log_set_level(debug != nullptr && *debug != '\0' && *debug != '0' ? AV_LOG_INFO
                                                                             : AV_LOG_QUIET);
    });
}

FramePtr makeFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

bool atEndOfFile(const AVFormatContext* format) {
    AVIOContext* io = format->pb;
    if (io == nullptr) {
        return false;
    }
    // avio_size is negative when the size is unknown, hence the size > 0 test. The end-of-file
    // flag is raised only by a read that hits the end, so the position is compared too: 1000 of
    // 1000 bytes counts as the end.
    const std::int64_t size = avio_size(io);
    return avio_feof(io) || (size > 0 && avio_tell(io) >= size);
}

PacketPtr makePacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

std::string ffmpegErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative result means FFmpeg has no description for the code, so the number itself is
    // reported.
    if (av_strerror(error, text, sizeof text) < 0) {
        return "FFmpeg error " + std::to_string(error);
    }
    return text;
}

std::string ffmpegErrorMessage(std::string_view what, int error) {
    std::string message(what);
    message += ": ";
    message += ffmpegErrorText(error);
    return message;
}

} // namespace zin
