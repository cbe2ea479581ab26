// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PixelBuffer.h"

#include <cstdint>
#include <memory>

namespace zin {

class ScreenFramePoolState;

// A bounded set of equally sized BGRA buffers for a screen stream. A buffer handed out
// returns to the pool when its last reference is dropped, on whichever thread that
// happens; buffers outliving the pool are freed then. Bounding the buffers bounds the
// frames in flight: a consumer that holds on to frames makes the stream skip pictures
// instead of growing memory. Thread-safe.
class ScreenFramePool {
public:
    // `capacity` buffers at most (>= 1), each `bytesPerRow * height` bytes, allocated
    // when first needed and aligned to 64 bytes.
    ScreenFramePool(int bytesPerRow, int height, int capacity);
    // The same, with the buffers carved one after another out of `arena`, which holds at
    // least `capacity * bufferBytes()` bytes and stays alive (through the pool and every
    // buffer handed out) until the last buffer is back and the pool is gone. A capture
    // backend hands one in that its display server can write into directly.
    ScreenFramePool(int bytesPerRow, int height, int capacity, std::shared_ptr<std::uint8_t> arena);

    // What each buffer takes: bytesPerRow * height rounded up to the alignment.
    static std::size_t bufferBytesFor(int bytesPerRow, int height);

    // The row length of a `width`-pixel BGRA picture: the media layer's own
    // (PixelBuffer::bytesPerRowFor), as the frames become pixel buffers.
    static int bytesPerRowFor(int width) { return PixelBuffer::bytesPerRowFor(width); }
    ~ScreenFramePool();

    ScreenFramePool(const ScreenFramePool&) = delete;
    ScreenFramePool& operator=(const ScreenFramePool&) = delete;

    // A free buffer, or null when `capacity` buffers are in use. Its content is whatever
    // it held last.
    std::shared_ptr<std::uint8_t> acquire();
    // Buffers handed out and not yet returned.
    int inUse() const;

private:
    std::shared_ptr<ScreenFramePoolState> m_state;
};

} // namespace zin
