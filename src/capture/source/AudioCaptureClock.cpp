// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/AudioCaptureClock.h"

#include <algorithm>

namespace zin {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// While frame 0 may still move freely: the first arrivals after a stream starts come
// unevenly while the server sets its timing up.
constexpr std::int64_t kSettleNanoseconds = kNanosecondsPerSecond;
// How far back the quickest arrival is looked for afterwards.
constexpr std::int64_t kWindowNanoseconds = 2 * kNanosecondsPerSecond;
// Frame 0 moves by at most 1/kSlewDivisor of each buffer's duration once settled.
constexpr std::int64_t kSlewDivisor = 1000;

} // namespace

AudioCaptureClock::AudioCaptureClock(int sampleRate)
    : m_sampleRate(sampleRate) {}

void AudioCaptureClock::reset() {
    m_placed = false;
    m_settledUntil = 0;
    m_frameZero = 0;
    m_bounds.clear();
}

std::int64_t AudioCaptureClock::nanosecondsOf(std::int64_t frames) const {
    // 128 bits: hours of frames times 10^9 pass 2^63.
    return std::int64_t(__int128(frames) * kNanosecondsPerSecond / m_sampleRate);
}

std::int64_t AudioCaptureClock::place(std::int64_t arrival, std::int64_t firstFrame,
                                      std::int64_t frames) {
    const std::int64_t bound = arrival - nanosecondsOf(firstFrame + frames);
    while (!m_bounds.empty() && m_bounds.back().second >= bound) {
        m_bounds.pop_back();
    }
    m_bounds.emplace_back(arrival, bound);
    while (m_bounds.front().first < arrival - kWindowNanoseconds) {
        m_bounds.pop_front();
    }
    const std::int64_t target = m_bounds.front().second;

    if (!m_placed) {
        m_placed = true;
        m_settledUntil = arrival + kSettleNanoseconds;
        m_frameZero = target;
    } else if (arrival <= m_settledUntil) {
        // The window still holds every bound so far: the target is the smallest.
        m_frameZero = target;
    } else {
        // A jump now would put this buffer before the previous one's end (or leave a
        // gap), which the writer turns into a cut or a silence: spread it instead.
        const std::int64_t step = std::max<std::int64_t>(nanosecondsOf(frames) / kSlewDivisor, 1);
        m_frameZero += std::clamp(target - m_frameZero, -step, step);
    }
    return m_frameZero + nanosecondsOf(firstFrame);
}

std::vector<std::int64_t> audioCaptureTimes(int sampleRate, std::span<const AudioArrival> buffers) {
    AudioCaptureClock clock(sampleRate);
    std::vector<std::int64_t> times;
    times.reserve(buffers.size());
    std::int64_t frame = 0;
    for (const AudioArrival& buffer : buffers) {
        frame += buffer.lostFramesBefore;
        times.push_back(clock.place(buffer.arrivalNanoseconds, frame, buffer.frames));
        frame += buffer.frames;
    }
    return times;
}

} // namespace zin
