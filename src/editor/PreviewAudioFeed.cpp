// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PreviewAudioFeed.h"

#include "media/AssetReader.h"

#include <algorithm>
#include <cmath>

namespace zin {

namespace {

// How far the feed mixes ahead of the sink: enough to ride out a slow decode.
constexpr std::size_t kAheadBytes = PreviewAudioFeed::sampleRate * PreviewAudioFeed::bytesPerFrame;

} // namespace

PreviewAudioFeed::PreviewAudioFeed(std::filesystem::path url, std::vector<AssetTrack> tracks,
                                   double fromSeconds)
    : m_url(std::move(url))
    , m_tracks(std::move(tracks))
    , m_from(std::max(0.0, fromSeconds))
    , m_thread([this] { run(); }) {}

PreviewAudioFeed::~PreviewAudioFeed() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::size_t PreviewAudioFeed::take(char* out, std::size_t bytes) {
    std::size_t n = 0;
    {
        std::lock_guard lock(m_mutex);
        n = std::min(bytes, m_queue.size());
        std::copy_n(m_queue.begin(), n, out);
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    m_changed.notify_all();
    return n;
}

std::size_t PreviewAudioFeed::discard(std::size_t bytes) {
    std::size_t n = 0;
    {
        std::lock_guard lock(m_mutex);
        n = std::min(bytes, m_queue.size());
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    m_changed.notify_all();
    return n;
}

std::size_t PreviewAudioFeed::available() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool PreviewAudioFeed::finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool PreviewAudioFeed::push(const char* bytes, std::size_t count) {
    std::unique_lock lock(m_mutex);
    while (count > 0) {
        m_changed.wait(lock, [this] { return m_stop || m_queue.size() < kAheadBytes; });
        if (m_stop) {
            return false;
        }
        const std::size_t piece = std::min(count, kAheadBytes - m_queue.size());
        if (bytes != nullptr) {
            m_queue.insert(m_queue.end(), bytes, bytes + piece);
            bytes += piece;
        } else {
            m_queue.insert(m_queue.end(), piece, char(0));
        }
        count -= piece;
    }
    return true;
}

void PreviewAudioFeed::run() {
    try {
        MediaAsset asset(m_url);
        AssetReader reader(asset);
        // The reader delivers from the start time on, decoding from the key frame before
        // it rather than from the movie's start.
        const auto first = static_cast<std::int64_t>(std::llround(m_from * sampleRate));
        if (first > 0) {
            reader.setTimeRange(MediaTimeRange{.start = MediaTime::make(first, sampleRate)});
        }
        auto output = std::make_shared<AssetReaderAudioMixOutput>(
            m_tracks, AudioStreamFormat{AudioSampleFormat::int16, sampleRate, channels});
        reader.add(output);
        if (reader.startReading()) {
            // The frame on the timeline that the next byte of the queue plays.
            std::int64_t position = first;
            while (std::optional<SampleBuffer> buffer = output->copyNextSampleBuffer()) {
                const auto& audio = buffer->audioBuffer();
                if (!audio) {
                    continue;
                }
                const auto* bytes = reinterpret_cast<const char*>(audio->data());
                std::size_t count = audio->byteCount();
                // The mix begins where its earliest track begins, which may be after the
                // start time; any later hole is filled the same way, so every buffer
                // plays at its own time.
                const std::int64_t at =
                    buffer->presentationTimeStamp().convertScale(sampleRate).value;
                if (at > position) {
                    if (!push(nullptr, static_cast<std::size_t>(at - position) * bytesPerFrame)) {
                        return;
                    }
                    position = at;
                } else if (at < position) {
                    // Already played: only what lies after the position is new.
                    const auto overlap = std::min<std::size_t>(
                        count, static_cast<std::size_t>(position - at) * bytesPerFrame);
                    bytes += overlap;
                    count -= overlap;
                }
                if (!push(bytes, count)) {
                    return;
                }
                position += static_cast<std::int64_t>(count / bytesPerFrame);
            }
        }
    } catch (const std::exception&) {
        // The preview plays on without sound.
    }
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

} // namespace zin
