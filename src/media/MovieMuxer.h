// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/FFmpeg.h"

#include <filesystem>
#include <mutex>

namespace zin {

// How a movie's index is laid out in the file.
enum class MovieLayout {
    // Index after the media data, written when the movie is finished.
    standard,
    // Index first ("optimised for network use"): the file is rewritten once at finish.
    fastStart,
    // A small header first, then self-contained fragments of at most `fragmentSeconds`
    // of media, each written to the file as soon as it is complete. After a crash every
    // complete fragment stays playable; only the one being gathered is lost.
    fragmented,
};

// The container half of MovieWriter: one mov/mp4 muxer shared by the writer's
// encoder threads. Thread-safe: `write` may be called from several threads; it
// serialises them. Throws MediaError with FFmpeg's text.
class MovieMuxer {
public:
    // Allocates the muxer for `url` (format "mov" or "mp4"); no file is touched yet.
    MovieMuxer(std::filesystem::path url, bool quickTime, MovieLayout layout,
               double fragmentSeconds);
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    // For encoders to add their streams, before `open`.
    AVFormatContext* context() { return m_context.get(); }
    const std::filesystem::path& url() const { return m_url; }

    // Creates the file and writes the header. The streams must all be there.
    void open();
    // Rescales `packet` from `codecTimeBase` to the stream's time base and writes it.
    // The packet is consumed (left blank).
    void write(AVPacket* packet, AVStream* stream, AVRational codecTimeBase);
    // Writes the trailer (and for fastStart rewrites the file) and closes it.
    void finish();
    // Closes the file as it stands, without a trailer. Idempotent; never throws.
    void close() noexcept;

private:
    std::filesystem::path m_url;
    MovieLayout m_layout;
    double m_fragmentSeconds;
    std::mutex m_mutex;
    FormatOutputPtr m_context;
    bool m_open = false;
};

} // namespace zin
