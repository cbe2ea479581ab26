// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/TrackEncoder.h"

#include "media/MediaAsset.h"

#include <new>
#include <string>

namespace zin {

// Opens the codec before adding the stream, so an encoder that fails to open leaves no stream
// behind in `format`. The caller gets ownership of the codec, while the stream belongs to `format`
// and is valid only as long as it.
EncoderStream openEncoderStream(AVFormatContext* format, const AVCodec* codec,
                                std::string_view label,
                                const std::function<void(AVCodecContext&)>& configure) {
    EncoderStream opened;
    opened.codec.reset(avcodec_alloc_context3(codec));
    if (!opened.codec) {
        throw std::bad_alloc();
    }
    AVCodecContext* c = opened.codec.get();
    configure(*c);
    // Must precede avcodec_open2, which decides there whether the codec's headers go into the
    // extradata that is copied to the stream below.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const std::string name(label);
    int error = avcodec_open2(c, codec, nullptr);
    if (error < 0) {
        throw MediaError(ffmpegErrorMessage(name + " encoder", error));
    }
    opened.stream = avformat_new_stream(format, nullptr);
    if (opened.stream == nullptr) {
        throw std::bad_alloc();
    }
    error = avcodec_parameters_from_context(opened.stream->codecpar, c);
    if (error < 0) {
        throw MediaError(ffmpegErrorMessage(name + " stream", error));
    }
    opened.stream->time_base = c->time_base;
    return opened;
}

} // namespace zin
