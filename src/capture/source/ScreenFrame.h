#pragma once

#include "media/SampleBuffer.h"

namespace zin {

// The status of a delivered picture. Only `complete` carries a new picture; a consumer
// ignores every other value.
enum class FrameStatus {
    complete = 0,
    idle = 1,
    blank = 2,
    suspended = 3,
    started = 4,
    stopped = 5
};

// One picture of a screen stream, ready for a movie writer input as it is.
//
// `sampleBuffer` holds one BGRA PixelBuffer of the configured size (alpha always 0xFF)
// with its presentation time on the host clock (CLOCK_MONOTONIC, comparable with
// hostTimeNow()) and no duration. The pixels are shared and never written again while
// anyone holds them; holding one keeps its memory out of the stream's pool (see
// StreamConfiguration::queueDepth). Any thread.
struct ScreenFrame {
    SampleBuffer sampleBuffer;
    FrameStatus status = FrameStatus::complete;
};

} // namespace zin
