// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/MediaAsset.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace zin {

// Mixes a movie's audio tracks from a time on its timeline into a queue of 48 kHz
// interleaved stereo int16 bytes, on a thread of its own, keeping about a second ahead
// of whoever takes from it. Byte 0 of the queue is the sound at the start time: where
// the mix has nothing yet (every track starts later) the queue holds silence, so the
// sound stays on the movie's times. The queue ends where the last track ends; a movie
// that cannot be read gives no bytes.
//
// take, discard and finished may be called from any one thread at a time; the destructor
// stops the mixing thread and waits for it.
class PreviewAudioFeed {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    static constexpr int bytesPerFrame = channels * 2;

    // `tracks` are audio tracks of the movie at `url`; `fromSeconds` >= 0.
    PreviewAudioFeed(std::filesystem::path url, std::vector<AssetTrack> tracks, double fromSeconds);
    ~PreviewAudioFeed();
    PreviewAudioFeed(const PreviewAudioFeed&) = delete;
    PreviewAudioFeed& operator=(const PreviewAudioFeed&) = delete;

    // Moves up to `bytes` mixed bytes into `out`; returns how many (0 when none is ready).
    std::size_t take(char* out, std::size_t bytes);
    // Bytes in the queue now.
    std::size_t available() const;
    // Drops up to `bytes` of the queue's front; returns how many.
    std::size_t discard(std::size_t bytes);
    // Whether the mixing thread has ended: no byte is added to the queue any more.
    bool finished() const;

private:
    void run();
    // Appends `bytes` (silence when null) in pieces as the queue makes room. False once
    // stopping.
    bool push(const char* bytes, std::size_t count);

    const std::filesystem::path m_url;
    const std::vector<AssetTrack> m_tracks;
    const double m_from;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<char> m_queue;
    bool m_stop = false;
    bool m_finished = false;
    std::thread m_thread; // last: started once everything above exists
};

} // namespace zin
