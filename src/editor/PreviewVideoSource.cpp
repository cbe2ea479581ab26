// SPDX-License-Identifier: GPL-3.0-or-later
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
// Up to this far forward, decoding on is cheaper than moving to a key frame even when
// one lies in between (a move drops what the decoder's threads have in flight).
constexpr double kForwardReadAlways = 0.25;
constexpr double kEnd = std::numeric_limits<double>::infinity();

MediaTime movieTime(MediaTime start, double seconds) {
    return start + MediaTime::fromSeconds(seconds, 90000);
}

} // namespace

std::map<double, PreviewVideoSource::Cached>::const_iterator
PreviewVideoSource::lookup(double seconds) const {
    auto it = m_cache.upper_bound(seconds + kSlack);
    if (it == m_cache.begin()) {
        return m_cache.end();
    }
    --it;
    // Shown at `seconds` only while the picture after it has not come yet.
    if (it->second.next <= seconds + kSlack) {
        return m_cache.end();
    }
    return it;
}

bool PreviewVideoSource::cached(const std::filesystem::path& url, double seconds) const {
    return url == m_url && lookup(seconds) != m_cache.end();
}

std::optional<SampleBuffer> PreviewVideoSource::frameAt(const std::filesystem::path& url,
                                                        double seconds, const Abandon& abandon) {
    if (url != m_url || !m_decoder) {
        open(url);
    }
    if (const auto hit = lookup(seconds); hit != m_cache.end()) {
        SampleBuffer picture = hit->second.picture;
        trim(seconds);
        return picture;
    }
    try {
        fill(1);
        // Where the decoder stands: after the picture shown last, else at the next one.
        const double at = m_current         ? offset(*m_current)
                          : m_ahead.empty() ? kEnd
                                            : offsetOf(m_ahead.front().time);
        bool move = at > seconds + kSlack;
        if (!move && seconds - at > kForwardReadAlways) {
            const MediaTime key = m_decoder->keyFrameBefore(movieTime(m_start, seconds));
            move = key.isValid() && offsetOf(key) > at + kSlack;
        }
        if (move) {
            m_current.reset();
            m_ahead.clear();
            m_ended = false;
            m_decoder->seekBefore(movieTime(m_start, seconds));
        }
        // Pictures hidden by a later one before the time are not decoded, and those
        // decoded on the way are dropped unconverted.
        m_decoder->skipHiddenBefore(movieTime(m_start, seconds + kSlack));
        struct Restore {
            StreamDecoder& decoder;
            ~Restore() { decoder.skipHiddenBefore(MediaTime::invalid()); }
        } restore{*m_decoder};
        for (;;) {
            fill(2);
            if (m_ahead.empty() || offsetOf(m_ahead.front().time) > seconds + kSlack) {
                break;
            }
            if (m_ahead.size() > 1 && offsetOf(m_ahead[1].time) <= seconds + kSlack) {
                m_ahead.pop_front();
                m_current.reset(); // the decoder stands between pictures now
                if (abandon && abandon()) {
                    return std::nullopt;
                }
                continue;
            }
            takeFront();
            break;
        }
        if (!m_current) {
            // A time before the first picture shows the first one.
            if (m_ahead.empty()) {
                throw std::runtime_error(url.string() + ": no picture");
            }
            takeFront();
        }
    } catch (...) {
        // Read again from the start next time.
        m_decoder.reset();
        m_current.reset();
        m_ahead.clear();
        throw;
    }
    SampleBuffer picture = *m_current;
    trim(seconds);
    return picture;
}

bool PreviewVideoSource::readAhead(const std::filesystem::path& url, double seconds) {
    if (url != m_url || !m_decoder || !m_current) {
        return false;
    }
    // The pictures in a row from the one shown at `seconds`: half the cache, the other
    // half looks back. Pictures of other stretches left in the cache do not count.
    auto it = lookup(seconds);
    if (it == m_cache.end()) {
        return false;
    }
    std::size_t ahead = 0;
    for (auto next = m_cache.find(it->second.next); next != m_cache.end();
         next = m_cache.find(it->second.next)) {
        it = next;
        ++ahead;
    }
    // Reading on fills the cache only where the row ends at the decoder's position.
    if (ahead >= m_limit / 2 || it->first != offset(*m_current)) {
        return false;
    }
    fill(1);
    if (m_ahead.empty()) {
        return false;
    }
    takeFront();
    trim(seconds);
    return true;
}

void PreviewVideoSource::fill(std::size_t count) {
    while (m_ahead.size() < count && !m_ended) {
        FramePtr frame = makeFrame();
        if (!m_decoder->nextFrame(frame.get())) {
            m_ended = true;
            break;
        }
        MediaTime time =
            mediaTimeFrom(frame->best_effort_timestamp, m_decoder->stream()->time_base);
        if (!time.isValid()) {
            // An untimed picture is never taken for an earlier one.
            time = !m_ahead.empty() ? m_ahead.back().time
                   : m_current      ? m_current->presentationTimeStamp()
                                    : m_start;
        }
        m_ahead.push_back(Decoded{std::move(frame), time});
    }
}

void PreviewVideoSource::takeFront() {
    fill(2);
    Decoded front = std::move(m_ahead.front());
    m_ahead.pop_front();
    const AVFrame& frame = *front.frame;
    if (!m_pool || m_pool->width() != frame.width || m_pool->height() != frame.height) {
        m_pool = std::make_unique<PixelBufferPool>(frame.width, frame.height);
    }
    std::shared_ptr<PixelBuffer> pixels = m_pool->createPixelBuffer();
    m_converter.convert(&frame, *pixels);
    const MediaTime duration =
        m_ahead.empty() ? MediaTime::invalid() : m_ahead.front().time - front.time;
    m_current = SampleBuffer::withImage(std::move(pixels), front.time, duration);
    remember(*m_current, m_ahead.empty() ? kEnd : offsetOf(m_ahead.front().time));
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
    closeMovie();
}

void PreviewVideoSource::closeMovie() {
    m_url.clear();
    m_current.reset();
    m_ahead.clear();
    m_ended = false;
    m_decoder.reset();
}

// Opens the movie at its first picture, whose time the offsets count from.
void PreviewVideoSource::open(const std::filesystem::path& url) {
    if (url != m_url) {
        m_cache.clear();
    }
    closeMovie();
    quietFFmpegLogs();
    const std::vector<AssetTrack> tracks = MediaAsset(url).loadTracks(MediaType::video);
    if (tracks.empty()) {
        throw std::runtime_error(url.string() + ": no video track");
    }
    m_decoder = std::make_unique<StreamDecoder>(url, tracks.front());
    fill(1);
    if (m_ahead.empty()) {
        m_decoder.reset();
        throw std::runtime_error(url.string() + ": no picture");
    }
    m_start = m_ahead.front().time;
    m_url = url;
}

} // namespace zin
