// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/HostClock.h"

#include <ctime>

namespace zin {

namespace {
// Reads the monotonic clock, as a MediaTime in nanoseconds or as seconds in a double, and brings
// steady_clock points to the same nanosecond form.
constexpr std::int32_t kNanosecondsPerSecond = 1'000'000'000;
} // namespace

MediaTime hostTimeNow() {
    timespec now{};
    // CLOCK_MONOTONIC cannot fail with a valid timespec pointer.
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened to 64 bits before the multiplication: 3 s is already 3'000'000'000
    // ns, more than 32 signed bits hold.
    return MediaTime::make(std::int64_t(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec,
                           kNanosecondsPerSecond);
}

double hostTimeNowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / kNanosecondsPerSecond;
}

MediaTime hostTime(std::chrono::steady_clock::time_point time) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    return MediaTime::make(ns.count(), kNanosecondsPerSecond);
}

} // namespace zin
