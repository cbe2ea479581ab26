// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "media/PixelBuffer.h"
#include "media/SampleBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace zin {

// The status of a delivered frame: `complete` carries a new picture, `idle` none (only
// a moved pointer, see `cursor`).
enum class FrameStatus { complete, idle };

// One picture of a screen stream, ready for a movie writer input as it is.
//
// `sampleBuffer` holds one opaque PixelBuffer of the configured size, bytes B, G, R and a
// fourth byte that carries nothing (a display's pictures come as the server stores them,
// padding and all, without a pass to set it), with its presentation time on the host clock
// (CLOCK_MONOTONIC, comparable with hostTimeNow()) and no duration. The pixels are shared and never
// written again while anyone holds them; holding one keeps its memory out of the stream's pool (see
// StreamConfiguration::queueDepth). Any thread.
//
// `cursor` is where the pointer was when the picture was taken, in the global display
// space (ScreenRect), from streams that report the pointer with their pictures
// (CaptureAbilities::Pointer::withFrames); none from every other stream, and whenever
// the stream does not know. It may come with a frame of any status: a stream can report
// a moved pointer without a new picture.
struct ScreenFrame {
    SampleBuffer sampleBuffer;
    FrameStatus status = FrameStatus::complete;
    std::optional<Point> cursor;

    // A complete frame over a stream's pooled `buffer` (BGRA, `width` × `height`,
    // `bytesPerRow`), taken at `time`: the pixel buffer keeps the pooled memory as its
    // owner, so it goes back to the pool when the frame's last holder lets go.
    static ScreenFrame pooled(std::shared_ptr<std::uint8_t> buffer, int width, int height,
                              int bytesPerRow, MediaTime time) {
        std::uint8_t* const pixels = buffer.get();
        ScreenFrame frame;
        frame.sampleBuffer = SampleBuffer::withImage(
            PixelBuffer::wrap(pixels, width, height, bytesPerRow, std::move(buffer)), time);
        return frame;
    }
};

} // namespace zin
