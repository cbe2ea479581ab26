// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace zin {

// Places the buffers of a live sound capture on the host clock.
//
// A capture counts its frames from the stream's start (frames the server lost
// included); what ties that count to the host clock is when each buffer arrives. No
// frame arrives before it was captured, so for every buffer (arrival − the duration
// of the frames up to its end) bounds the host time of frame 0 from above, and the
// smallest bound, from the buffer that came quickest, is the estimate. A buffer's time
// is frame 0's time plus the duration of the frames before it.
//
// During the first second of arrivals frame 0 settles: it takes every smaller bound at
// once, so buffers of that second may overlap the ones before them. From then on it
// follows the smallest bound of the last 2 s by at most 1 ms per second of sound (far
// more than a sound card's clock drifts against the host clock), so each buffer starts
// within 1/1000 of the previous one's duration of that one's end (0.01 ms for 10 ms
// buffers, under one frame at 48 kHz) plus the frames lost in between.
//
// Plain arithmetic on the values given (it reads no clock); one caller at a time.
class AudioCaptureClock {
public:
    // `sampleRate` in frames per second, positive.
    explicit AudioCaptureClock(int sampleRate);

    // The host time in nanoseconds of the first frame of a buffer of `frames` frames
    // (positive) whose first frame is number `firstFrame` of the stream, which arrived
    // at host time `arrivalNanoseconds`. Buffers come in capture order with arrivals
    // that never decrease.
    std::int64_t place(std::int64_t arrivalNanoseconds, std::int64_t firstFrame,
                       std::int64_t frames);

    // Back to the state before the first buffer.
    void reset();

private:
    std::int64_t nanosecondsOf(std::int64_t frames) const;

    int m_sampleRate;
    bool m_placed = false;           // frame 0 has an estimate
    std::int64_t m_settledUntil = 0; // arrival time up to which frame 0 settles freely
    std::int64_t m_frameZero = 0;    // host time of frame 0, nanoseconds
    // (arrival, bound on frame 0) of the window, bounds increasing from the front.
    std::deque<std::pair<std::int64_t, std::int64_t>> m_bounds;
};

// One buffer of a capture as it arrived: host time in nanoseconds, the frames the
// server lost just before it, and its own frame count.
struct AudioArrival {
    std::int64_t arrivalNanoseconds = 0;
    std::int64_t lostFramesBefore = 0;
    std::int64_t frames = 0;
};

// The host times in nanoseconds that AudioCaptureClock gives a whole capture's buffers,
// in order; frames are counted from 0 at the first buffer.
std::vector<std::int64_t> audioCaptureTimes(int sampleRate, std::span<const AudioArrival> buffers);

} // namespace zin
