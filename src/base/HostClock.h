// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/MediaTime.h"

#include <chrono>

namespace zin {

// The host clock: CLOCK_MONOTONIC, the clock of capture timestamps and of
// std::chrono::steady_clock (the same clock on Linux). Any thread.

// Now, in nanoseconds (timescale 1'000'000'000).
MediaTime hostTimeNow();
// Now, in seconds.
double hostTimeNowSeconds();
// A steady_clock time point as a host time (timescale 1'000'000'000).
MediaTime hostTime(std::chrono::steady_clock::time_point time);

} // namespace zin
