#pragma once

#include "base/MediaTime.h"
#include "media/FFmpeg.h"
#include "media/MediaAsset.h"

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
    // `threads`: the decoder's threads; 0 lets FFmpeg pick one a core and one more, each
    // of which keeps pictures of its own in flight.
    StreamDecoder(const std::filesystem::path& url, const AssetTrack& track, int threads = 0);

    // The next decoded frame into `frame` (whatever it held is released); false at the
    // end of the stream.
    bool nextFrame(AVFrame* frame);

    // Moves back or forth so that the next frame is presented at or before `time` (on
    // the movie's timeline): the first frame of the latest key frame that is, or the
    // stream's first frame when none is that early. The frames after it follow in order.
    // Where the container's index cannot place such a key frame, the stream is read
    // again from its start. Callable at any point; throws MediaError.
    void seekBefore(MediaTime time);

    const AVStream* stream() const { return m_stream; }
    const AVCodecContext* codec() const { return m_codec.get(); }

private:
    void open();
    // A frame straight from the decoder, ignoring any held frame.
    bool decode(AVFrame* frame);
    bool atEndOfFile() const;

    std::string m_name;
    AssetTrack m_track;
    FormatInputPtr m_format;
    AVStream* m_stream = nullptr;
    CodecContextPtr m_codec;
    PacketPtr m_packet;
    bool m_inputEnded = false;
    bool m_moved = false; // read or repositioned since opening
    int m_threads = 0;
    // The frame seekBefore decoded to see where it landed, handed out next.
    FramePtr m_held;
    bool m_holding = false;
};

// A time in `timeBase` units as a MediaTime; invalid for AV_NOPTS_VALUE.
MediaTime mediaTimeFrom(std::int64_t value, AVRational timeBase);

} // namespace zin
