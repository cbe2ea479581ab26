// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/FFmpeg.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

namespace zin {

// One demuxer of a movie file for the decoders of several of its streams, which may read
// from different threads, each at its own pace. Every demuxer of a file holds the
// container's index of all its tracks (24 bytes a sample): the readers of a long
// recording's picture and of its sound that share one hold it once.
//
// The demuxer hands out packets in about time order (the streams within a second or so
// of each other); a packet read for one stream that belongs to another shared stream is
// kept until that stream asks for it, so what is kept stays within the distance between
// the readers plus that second. Shared streams are read once, from the start to the end:
// none can move. Thread-safe.
class SharedDemuxer {
public:
    // Opens `url`; throws MediaError.
    explicit SharedDemuxer(const std::filesystem::path& url);
    SharedDemuxer(const SharedDemuxer&) = delete;
    SharedDemuxer& operator=(const SharedDemuxer&) = delete;

    const std::filesystem::path& url() const { return m_url; }
    // The streams and their parameters, which do not change once opened. Packets are read
    // only through read().
    const AVFormatContext* format() const { return m_format.get(); }

    // From now on the packets of `stream` (an index into format()->streams) are read and
    // kept for its one reader; every other stream's are skipped unread. Throws
    // std::out_of_range for no such stream, std::logic_error for one shared before (a
    // second reader would start where the first left off) and once reading has begun
    // (the stream's first packets may be gone).
    void share(int stream);
    // Its reader is done with `stream`: what was kept for it goes, and it is skipped
    // from now on.
    void unshare(int stream) noexcept;
    // Returned by read() for a stream whose samples the file may still hold although the
    // demuxer stopped at its end: the file was cut short (a movie whose writer died)
    // inside a sample of another stream, and a demuxer of the stream's own reads on.
    static constexpr int cutShort = -static_cast<int>(MKTAG('Z', 'C', 'U', 'T'));

    // The next packet of `stream`, which was shared, into `packet`: 0, AVERROR_EOF at the
    // end of the file (also where the file ends in the middle of a sample), cutShort, or
    // the negative error that stopped the demuxer (every stream gets it once what was
    // kept for it is read). Throws std::logic_error for a stream not shared.
    int read(int stream, AVPacket* packet);

    // Calls `f` with the demuxer to itself, for what reads its index (which a fragmented
    // movie grows while it is read).
    template <typename F>
    auto withFormat(F&& f) const {
        std::lock_guard lock(m_mutex);
        return f(static_cast<const AVFormatContext*>(m_format.get()));
    }

private:
    mutable std::mutex m_mutex;
    std::filesystem::path m_url;
    FormatInputPtr m_format;
    struct Shared {
        std::deque<PacketPtr> kept; // read for the stream, not yet asked for
        int given = 0;              // packets handed out
        bool done = false;          // its reader let it go
    };
    std::map<int, Shared> m_streams; // every stream shared so far
    bool m_reading = false;          // a packet was asked for
    int m_stopped = 0;               // what ended the reading, once it ended
};

} // namespace zin
