#pragma once

#include "platform/FFmpeg.h"
#include "platform/MediaAsset.h"
#include "platform/MediaTime.h"

#include <filesystem>

namespace zin {

// Demuxes and decodes one stream of a movie file (every other stream is skipped
// unread). The readers' common engine. One thread at a time. Throws MediaError.
//
// A file that ends in the middle of a sample (a movie whose writer died) ends the
// stream there: everything before the damaged tail decodes; damaged packets are skipped
// as a player would.
class StreamDecoder {
public:
    StreamDecoder(const std::filesystem::path& url, const AssetTrack& track);

    // The next decoded frame into `frame` (whatever it held is released); false at the
    // end of the stream.
    bool nextFrame(AVFrame* frame);

    const AVStream* stream() const { return m_stream; }
    const AVCodecContext* codec() const { return m_codec.get(); }

private:
    bool atEndOfFile() const;

    std::string m_name;
    FormatInputPtr m_format;
    AVStream* m_stream = nullptr;
    CodecContextPtr m_codec;
    PacketPtr m_packet;
    bool m_inputEnded = false;
};

// A time in `timeBase` units as a MediaTime; invalid for AV_NOPTS_VALUE.
MediaTime mediaTimeFrom(std::int64_t value, AVRational timeBase);

} // namespace zin
