// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/MediaTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace zin {

enum class PixelFormat { bgra32 };

// How a screen stream delivers its pictures.
struct StreamConfiguration {
    // Size of the delivered frames in pixels. The source (display or window) is scaled
    // to exactly this size (stretched when its aspect differs, so that a position that
    // is a fraction of the source area is the same fraction of the frame). 0 takes the
    // source's own size at the start.
    int width = 0;
    int height = 0;
    // Frames come at most this often. Zero or invalid: at most 60 a second.
    MediaTime minimumFrameInterval = MediaTime::zero();
    // X11 grabs never contain the cursor and this service does not draw one: true is
    // refused by startCapture (invalidParameter).
    bool showsCursor = false;
    PixelFormat pixelFormat = PixelFormat::bgra32;
    // Frames in flight: delivered frames still referenced anywhere (3...8). When all are
    // in use the stream skips pictures until one is released; a changed picture is
    // still delivered once a buffer is free.
    int queueDepth = 8;

    // The shortest time between two frames: minimumFrameInterval to the nanosecond
    // (at most an hour), or 1/60 s where it is zero, negative or not valid.
    std::chrono::nanoseconds frameInterval() const {
        const double seconds =
            minimumFrameInterval.isValid() ? minimumFrameInterval.seconds() : 0.0;
        if (!(seconds > 0) || !std::isfinite(seconds)) {
            return std::chrono::nanoseconds(1'000'000'000 / 60);
        }
        const auto ns = std::int64_t(std::llround(std::min(seconds, 3600.0) * 1e9));
        return std::chrono::nanoseconds(std::max<std::int64_t>(ns, 1));
    }

    bool operator==(const StreamConfiguration&) const = default;
};

} // namespace zin
