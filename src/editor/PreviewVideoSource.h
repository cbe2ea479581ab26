// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/MediaTime.h"
#include "media/FFmpeg.h"
#include "media/PictureConverter.h"
#include "media/SampleBuffer.h"
#include "media/StreamDecoder.h"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zin {

// The pictures of a movie's first video track, with the picture shown at a time, for
// the preview's decoding thread.
//
// The movie stays open while times are asked of it. A later time decodes forward from
// the picture shown last unless a key frame lies between the two (and the time is
// more than a few pictures on); a time before that picture moves to the key frame
// before it. On the way only the picture shown at the time is converted to BGRA, and
// pictures nothing refers to and that are hidden by a later one are not even decoded.
// Every picture converted is kept in a small cache around the latest time asked for,
// together with the time of the picture after it, so that going back and forth over
// the same stretch (a slider dragged to and fro) finds its pictures without decoding
// again; readAhead fills the cache past a still picture.
//
// One thread.
class PreviewVideoSource {
public:
    // At most this many decoded pictures are cached, fewer when they are large.
    static constexpr std::size_t cacheFrames = 20;
    static constexpr std::size_t cacheBytes = std::size_t{176} << 20;

    // Asked between pictures while frameAt decodes towards its time: true gives up (the
    // time is no longer wanted), and frameAt answers none.
    using Abandon = std::function<bool()>;

    // The recorded picture shown at `seconds` after the first picture: the latest one
    // not later than that. Throws MediaError when the movie cannot be read and
    // std::runtime_error when it has no picture. None only when `abandon` said so.
    std::optional<SampleBuffer> frameAt(const std::filesystem::path& url, double seconds,
                                        const Abandon& abandon = {});

    // Whether frameAt(url, seconds) would answer from the cache.
    bool cached(const std::filesystem::path& url, double seconds) const;

    // Decodes the picture after the last one read into the cache, when the cache holds
    // fewer than half its pictures in a row from the one shown at `seconds` and the
    // movie is read right after them. False when nothing was decoded. Errors as frameAt.
    bool readAhead(const std::filesystem::path& url, double seconds);

    // Forgets the cache and closes the movie.
    void reset();

private:
    struct Cached {
        SampleBuffer picture;
        double next = 0; // the offset of the picture after it; infinity for the last one
    };

    double offset(const SampleBuffer& buffer) const {
        return (buffer.presentationTimeStamp() - m_start).seconds();
    }
    struct Decoded {
        FramePtr frame;
        MediaTime time;
    };

    std::map<double, Cached>::const_iterator lookup(double seconds) const;
    double offsetOf(MediaTime time) const { return (time - m_start).seconds(); }
    void open(const std::filesystem::path& url);
    // Closes the movie and forgets where it was read up to (the cache stays).
    void closeMovie();
    // Decodes until `count` pictures wait in m_ahead, or the movie ends.
    void fill(std::size_t count);
    // The first waiting picture becomes m_current: converted and cached, with the time
    // of the one after it.
    void takeFront();
    void remember(const SampleBuffer& picture, double next);
    void trim(double seconds);

    std::filesystem::path m_url;
    std::unique_ptr<StreamDecoder> m_decoder;
    PictureConverter m_converter;
    std::unique_ptr<PixelBufferPool> m_pool;
    MediaTime m_start = MediaTime::zero();
    // The picture shown last (none right after opening or moving), and the pictures the
    // decoder gave after it, not converted yet (at most two: the next, and the one after
    // it that tells whether the next is shown at a time).
    std::optional<SampleBuffer> m_current;
    std::deque<Decoded> m_ahead;
    bool m_ended = false;
    std::map<double, Cached> m_cache; // by offset
    std::size_t m_limit = cacheFrames;
};

} // namespace zin
