#pragma once

#include "base/MediaTime.h"
#include "media/AssetReader.h"
#include "media/SampleBuffer.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace zin {

// The pictures of a movie's first video track, with the picture shown at a time, for
// the preview's decoding thread.
//
// Nearby later times decode forward; a time before the current picture, or more than
// kForwardReadLimit past the next one, opens the reader at that time, which starts
// from the key frame before it instead of the movie's first picture. Every picture
// decoded is kept in a small cache around the latest time asked for, together with
// the time of the picture after it, so that going back and forth over the same stretch
// (a slider dragged to and fro) finds its pictures without decoding again.
//
// One thread.
class PreviewVideoSource {
public:
    // At most this many decoded pictures are cached, fewer when they are large.
    static constexpr std::size_t cacheFrames = 20;
    static constexpr std::size_t cacheBytes = std::size_t{176} << 20;

    // The recorded picture shown at `seconds` after the first picture: the latest one
    // not later than that. Throws MediaError when the movie cannot be read and
    // std::runtime_error when it has no picture.
    SampleBuffer frameAt(const std::filesystem::path& url, double seconds);

    // Whether frameAt(url, seconds) would answer from the cache.
    bool cached(const std::filesystem::path& url, double seconds) const;

    // Decodes the picture after the last one read into the cache, unless the cache is
    // already full ahead of `seconds` or the movie has ended. False when nothing was
    // decoded. Errors as frameAt.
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
    const Cached* lookup(double seconds) const;
    void open(const std::filesystem::path& url, std::optional<double> seconds);
    // m_next becomes m_current, and the picture after it is read.
    void advance();
    void remember(const SampleBuffer& picture, double next);
    void trim(double seconds);

    std::filesystem::path m_url;
    std::unique_ptr<AssetReader> m_reader;
    std::shared_ptr<AssetReaderTrackOutput> m_output;
    MediaTime m_start = MediaTime::zero();
    std::optional<SampleBuffer> m_current;
    std::optional<SampleBuffer> m_next;
    std::map<double, Cached> m_cache; // by offset
    std::size_t m_limit = cacheFrames;
};

} // namespace zin
