#include "editor/PreviewVideoSource.h"

#include "media/MediaAsset.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zin {

namespace {

// Seconds a picture may lie past the asked time and still count as shown then (the
// clock's times are doubles, the movie's exact fractions).
constexpr double kSlack = 0.0005;
// Decoding forward up to this far is cheaper than starting again at a key frame,
// which lie up to 2 s apart in recordings.
constexpr double kForwardReadLimit = 2.0;
constexpr double kEnd = std::numeric_limits<double>::infinity();

} // namespace

const PreviewVideoSource::Cached* PreviewVideoSource::lookup(double seconds) const {
    auto it = m_cache.upper_bound(seconds + kSlack);
    if (it == m_cache.begin()) {
        return nullptr;
    }
    --it;
    // Shown at `seconds` only while the picture after it has not come yet.
    if (it->second.next <= seconds + kSlack) {
        return nullptr;
    }
    return &it->second;
}

bool PreviewVideoSource::cached(const std::filesystem::path& url, double seconds) const {
    return url == m_url && lookup(seconds) != nullptr;
}

SampleBuffer PreviewVideoSource::frameAt(const std::filesystem::path& url, double seconds) {
    if (url != m_url || !m_current) {
        open(url, std::nullopt);
    }
    if (const Cached* hit = lookup(seconds)) {
        SampleBuffer picture = hit->picture;
        trim(seconds);
        return picture;
    }
    const bool behind = offset(*m_current) > seconds + kSlack;
    const bool farAhead = m_next && offset(*m_next) + kForwardReadLimit < seconds;
    if (behind || farAhead) {
        open(url, seconds);
    }
    while (m_next && offset(*m_next) <= seconds + kSlack) {
        advance();
    }
    SampleBuffer picture = *m_current;
    trim(seconds);
    return picture;
}

bool PreviewVideoSource::readAhead(const std::filesystem::path& url, double seconds) {
    if (url != m_url || !m_current || !m_next) {
        return false;
    }
    // Room is kept for the pictures behind `seconds` too: half the cache looks back.
    std::size_t ahead = 0;
    for (auto it = m_cache.upper_bound(seconds + kSlack); it != m_cache.end(); ++it) {
        ++ahead;
    }
    if (ahead >= m_limit / 2 || offset(*m_current) + kForwardReadLimit < seconds) {
        return false;
    }
    advance();
    trim(seconds);
    return true;
}

void PreviewVideoSource::advance() {
    m_current = std::move(m_next);
    m_next = m_output->copyNextSampleBuffer();
    remember(*m_current, m_next ? offset(*m_next) : kEnd);
}

void PreviewVideoSource::remember(const SampleBuffer& picture, double next) {
    if (const auto& image = picture.imageBuffer()) {
        const std::size_t bytes = static_cast<std::size_t>(image->bytesPerRow()) *
                                  static_cast<std::size_t>(image->height());
        m_limit =
            std::clamp<std::size_t>(cacheBytes / std::max<std::size_t>(bytes, 1), 2, cacheFrames);
    }
    m_cache[offset(picture)] = Cached{picture, next};
}

void PreviewVideoSource::trim(double seconds) {
    // The pictures farthest from the time asked for go first.
    while (m_cache.size() > m_limit) {
        auto first = m_cache.begin();
        auto last = std::prev(m_cache.end());
        if (std::abs(first->first - seconds) >= std::abs(last->first - seconds)) {
            m_cache.erase(first);
        } else {
            m_cache.erase(last);
        }
    }
}

void PreviewVideoSource::reset() {
    m_cache.clear();
    m_url.clear();
    m_current.reset();
    m_next.reset();
    m_output.reset();
    m_reader.reset();
}

// From the first picture, or from the picture shown at `seconds` (after the first
// picture, whose time stays known from the first opening).
void PreviewVideoSource::open(const std::filesystem::path& url, std::optional<double> seconds) {
    const bool fromStart = !seconds || url != m_url;
    if (url != m_url) {
        m_cache.clear();
    }
    m_url.clear();
    m_current.reset();
    m_next.reset();
    m_output.reset();
    m_reader.reset();
    MediaAsset asset(url);
    const std::vector<AssetTrack> tracks = asset.loadTracks(MediaType::video);
    if (tracks.empty()) {
        throw std::runtime_error(url.string() + ": no video track");
    }
    auto reader = std::make_unique<AssetReader>(asset);
    if (!fromStart) {
        const MediaTime at = m_start + MediaTime::fromSeconds(*seconds, 90000);
        if (at.isValid() && at > MediaTime::zero()) {
            reader->setTimeRange(MediaTimeRange{.start = at});
        }
    }
    auto output = std::make_shared<AssetReaderTrackOutput>(tracks.front());
    reader->add(output);
    if (!reader->startReading()) {
        if (reader->error()) {
            throw *reader->error();
        }
        throw MediaError(url.string());
    }
    std::optional<SampleBuffer> first = output->copyNextSampleBuffer();
    if (!first || !first->imageBuffer()) {
        throw std::runtime_error(url.string() + ": no picture");
    }
    m_reader = std::move(reader);
    m_output = std::move(output);
    if (fromStart) {
        m_start = first->presentationTimeStamp();
    }
    m_current = std::move(first);
    m_next = m_output->copyNextSampleBuffer();
    remember(*m_current, m_next ? offset(*m_next) : kEnd);
    m_url = url;
}

} // namespace zin
