#pragma once

#include "base/MediaTime.h"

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

    bool operator==(const StreamConfiguration&) const = default;
};

} // namespace zin
