// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/MediaTime.h"
#include "media/FFmpeg.h"
#include "media/MediaAsset.h"
#include "media/SharedDemuxer.h"

#include <filesystem>
#include <memory>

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
    // Reads through `demuxer`, which the decoders of the movie's other streams may share
    // (see SharedDemuxer), from the start to the end: seekBefore to any time after the
    // first frame throws std::logic_error, and so does a move back once it has read.
    StreamDecoder(std::shared_ptr<SharedDemuxer> demuxer, const AssetTrack& track, int threads = 0);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // The next decoded frame into `frame` (whatever it held is released); false at the
    // end of the stream.
    bool nextFrame(AVFrame* frame);

    // Moves back or forth so that the next frame is presented at or before `time` (on
    // the movie's timeline): the first frame of the latest key frame that is, or the
    // stream's first frame when none is that early. The frames after it follow in order.
    // Where the container's index cannot place such a key frame, the stream is read
    // again from its start. Callable at any point; throws MediaError.
    void seekBefore(MediaTime time);

    // Until called again with an invalid time, pictures that no other picture refers to
    // are left undecoded when a picture presented after them, but not after `time`, has
    // already been read: such a picture is never the one on screen at `time`, and
    // nothing else needs it. For moving to a time; the pictures that are decoded are
    // exactly those they would be otherwise.
    void skipHiddenBefore(MediaTime time);

    // The presentation time the container's index gives the latest key frame at or
    // before `time` (approximate: indexes may hold decoding times); invalid when the
    // index has none.
    MediaTime keyFrameBefore(MediaTime time) const;

    const AVStream* stream() const { return m_stream; }
    const AVCodecContext* codec() const { return m_codec.get(); }

private:
    void open();
    // The file opened for this decoder alone, every other stream skipped unread.
    FormatInputPtr openOwnInput() const;
    // The track's stream in `format`; throws MediaError for none or one of another kind.
    AVStream* checkedStream(const AVFormatContext* format) const;
    // Leaves the shared demuxer, which stopped at the end of a file cut short inside
    // another stream's sample, for one of its own, after the packets read so far.
    void readOnAlone();
    // A frame straight from the decoder, ignoring any held frame.
    bool decode(AVFrame* frame);

    std::string m_name;
    AssetTrack m_track;
    std::shared_ptr<SharedDemuxer> m_shared; // none: m_format is the decoder's own
    FormatInputPtr m_format;
    AVStream* m_stream = nullptr;
    CodecContextPtr m_codec;
    PacketPtr m_packet;
    bool m_inputEnded = false;
    bool m_moved = false;           // read or repositioned since opening
    std::int64_t m_packetsRead = 0; // of the stream since opening
    int m_threads = 0;
    // skipHiddenBefore's time in stream ticks (none: skip nothing), and the latest
    // presentation time not after it among the packets read since the last move.
    std::int64_t m_skipTarget = AV_NOPTS_VALUE;
    std::int64_t m_latestBeforeTarget = AV_NOPTS_VALUE;
    // The frame seekBefore decoded to see where it landed, handed out next.
    FramePtr m_held;
    bool m_holding = false;
};

// A time in `timeBase` units as a MediaTime; invalid for AV_NOPTS_VALUE.
MediaTime mediaTimeFrom(std::int64_t value, AVRational timeBase);

} // namespace zin
