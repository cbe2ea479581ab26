// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/AudioCaptureClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zin {
namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kFrames = 480; // 10 ms at 48 kHz
constexpr std::int64_t kUs = 1'000;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kBuffer = 10 * kMs;
// Host time at which the stream's frame 0 was really captured.
constexpr std::int64_t kStart = 5'000 * kMs;

// `count` buffers of 10 ms, each arriving `lagOf(k)` after its last frame was captured,
// but never before the buffer ahead of it.
std::vector<AudioArrival> buffers(int count, const std::function<std::int64_t(int)>& lagOf) {
    std::vector<AudioArrival> arrivals;
    std::int64_t last = 0;
    for (int k = 0; k < count; ++k) {
        last = std::max(last, kStart + (k + 1) * kBuffer + lagOf(k));
        arrivals.push_back({last, 0, kFrames});
    }
    return arrivals;
}

struct Case {
    const char* name;
    std::vector<AudioArrival> arrivals;
    std::vector<std::pair<int, std::int64_t>> expected; // (buffer, host time)
};

std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back({"steady delivery 3 ms after capture",
                   buffers(300, [](int) { return 3 * kMs; }),
                   {{0, kStart + 3 * kMs},
                    {1, kStart + 3 * kMs + kBuffer},
                    {299, kStart + 3 * kMs + 299 * kBuffer}}});
    // In the first second a quicker buffer moves frame 0 at once.
    all.push_back({"quicker buffer while settling",
                   buffers(60, [](int k) { return k == 5 ? 2 * kMs : 8 * kMs; }),
                   {{4, kStart + 8 * kMs + 4 * kBuffer},
                    {5, kStart + 2 * kMs + 5 * kBuffer},
                    {59, kStart + 2 * kMs + 59 * kBuffer}}});
    // Later it moves 10 us per 10 ms buffer: down while the quick bound is in the 2 s
    // window (buffers 120 ... 319), then back up to the steady bound.
    all.push_back({"quicker buffer after settling",
                   buffers(560, [](int k) { return k == 120 ? 2 * kMs : 8 * kMs; }),
                   {{100, kStart + 8 * kMs + 100 * kBuffer},
                    {119, kStart + 8 * kMs + 119 * kBuffer},
                    {120, kStart + 8 * kMs - 10 * kUs + 120 * kBuffer},
                    {121, kStart + 8 * kMs - 20 * kUs + 121 * kBuffer},
                    {319, kStart + 6 * kMs + 319 * kBuffer},
                    {320, kStart + 6 * kMs + 10 * kUs + 320 * kBuffer},
                    {519, kStart + 8 * kMs + 519 * kBuffer},
                    {559, kStart + 8 * kMs + 559 * kBuffer}}});
    // Buffers 50 ... 69 are held up and arrive together with buffer 70.
    all.push_back({"a stall of 200 ms",
                   buffers(100, [](int k) { return k >= 50 && k < 70 ? 200 * kMs : 3 * kMs; }),
                   {{49, kStart + 3 * kMs + 49 * kBuffer},
                    {50, kStart + 3 * kMs + 50 * kBuffer},
                    {69, kStart + 3 * kMs + 69 * kBuffer},
                    {99, kStart + 3 * kMs + 99 * kBuffer}}});
    {
        // 5 ms (240 frames) lost between buffers 2 and 3: the times leave that gap.
        std::vector<AudioArrival> holed;
        std::int64_t frame = 0;
        for (int k = 0; k < 6; ++k) {
            const std::int64_t lost = k == 3 ? 240 : 0;
            frame += lost + kFrames;
            holed.push_back({kStart + frame * 1'000'000'000 / kRate + 3 * kMs, lost, kFrames});
        }
        all.push_back({"a hole",
                       holed,
                       {{2, kStart + 3 * kMs + 20 * kMs},
                        {3, kStart + 3 * kMs + 35 * kMs},
                        {5, kStart + 3 * kMs + 55 * kMs}}});
    }
    return all;
}

TEST(AudioCaptureClock, PlacesBuffers) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int64_t> times = audioCaptureTimes(kRate, c.arrivals);
        ASSERT_EQ(times.size(), c.arrivals.size());
        for (const auto& [buffer, time] : c.expected) {
            EXPECT_EQ(times[std::size_t(buffer)], time) << "buffer " << buffer;
        }
    }
}

// Once settled, each buffer starts where the previous one ended, to 1/1000 of its
// duration, whatever the arrivals do (a sound card whose clock runs 0.05 % slow, with
// deliveries that wander between 1 and 40 ms).
TEST(AudioCaptureClock, SettledBuffersFollowEachOther) {
    std::vector<AudioArrival> arrivals;
    std::int64_t last = 0;
    for (int k = 0; k < 3000; ++k) {
        const std::int64_t captured = kStart + (k + 1) * kBuffer * 10005 / 10000;
        const std::int64_t lag = (1 + (k * 7919) % 40) * kMs;
        last = std::max(last, captured + lag);
        arrivals.push_back({last, 0, kFrames});
    }
    const std::vector<std::int64_t> times = audioCaptureTimes(kRate, arrivals);
    for (std::size_t k = 1; k < times.size(); ++k) {
        const std::int64_t arrival = arrivals[k].arrivalNanoseconds;
        if (arrival > arrivals[0].arrivalNanoseconds + 1'000 * kMs) {
            EXPECT_NEAR(double(times[k] - (times[k - 1] + kBuffer)), 0.0, double(10 * kUs))
                << "buffer " << k;
        }
        // Never in the future: no buffer's end lies after its arrival.
        EXPECT_LE(times[k] + kBuffer, arrival) << "buffer " << k;
    }
    // The slow clock is followed: the last buffer is placed within 3 ms of its capture.
    const std::int64_t lastCaptured = kStart + 2999 * kBuffer * 10005 / 10000;
    EXPECT_NEAR(double(times.back() - lastCaptured), 0.0, double(3 * kMs));
}

} // namespace
} // namespace zin
