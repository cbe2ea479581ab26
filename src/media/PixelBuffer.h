// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace zin {

class PixelBufferPoolState;

// A 32-bit BGRA picture: bytes B, G, R, A per pixel in memory (pixman's a8r8g8b8 and
// QImage's ARGB32 layout on little-endian machines), top row first, `bytesPerRow()`
// bytes from one row to the next.
//
// Or, made by createI420, a picture already in the encoder's own layout: planar
// Y'CbCr 4:2:0 (BT.709, limited range, as convertBGRAToI420BT709 writes it), luma at
// baseAddress() with bytesPerRow(), the two chroma planes at chromaPlane(0) and (1)
// with chromaBytesPerRow(). Only the movie writer's video input takes such a picture;
// everything else that reads pixels reads BGRA and checks format() first.
//
// Shared by std::shared_ptr: sample buffers, copies of them with new timing and the
// movie writer's queue all point at the same pixels. The contract of every holder is
// the one of a CVPixelBuffer: whoever made the buffer may write it until it hands it
// on (to a sample buffer, an adaptor append, a renderer output); from then on nobody
// writes it until the last holder has let go. Any thread.
class PixelBuffer {
    struct Key {};
    friend class PixelBufferPool;

public:
    enum class Format { bgra, i420 };

    // Where every row of a buffer made here (and of a screen frame) starts: a multiple
    // of 64 bytes from an address aligned to it, as the converters' SIMD paths want.
    static constexpr int rowAlignment = 64;
    // The row length of a `width`-pixel buffer: 4 * width rounded up to rowAlignment.
    static constexpr int bytesPerRowFor(int width) {
        return (width * 4 + rowAlignment - 1) / rowAlignment * rowAlignment;
    }

    // A new buffer; every row starts 64-byte aligned. Contents are unspecified.
    // Throws std::invalid_argument for a width or height below 1 (or absurdly large).
    static std::shared_ptr<PixelBuffer> create(int width, int height);
    // Pixels owned by someone else (a decoded frame, a shared-memory segment): `owner`
    // is kept alive as long as this buffer lives. Throws std::invalid_argument for a
    // null `data`, a size below 1 or bytesPerRow < 4 * width.
    static std::shared_ptr<PixelBuffer> wrap(std::uint8_t* data, int width, int height,
                                             int bytesPerRow, std::shared_ptr<void> owner);

    // A new I420 picture of an even `width` x `height`: each plane's rows start 64-byte
    // aligned. Contents are unspecified. Throws std::invalid_argument for an odd or out
    // of range size.
    static std::shared_ptr<PixelBuffer> createI420(int width, int height);
    // An I420 picture whose planes someone else owns (a decoded frame): `owner` is kept
    // alive as long as this buffer lives. Throws std::invalid_argument for a null plane,
    // an odd or out of range size or strides shorter than the rows.
    static std::shared_ptr<PixelBuffer> wrapI420(std::uint8_t* luma, int lumaBytesPerRow,
                                                 std::uint8_t* cb, std::uint8_t* cr,
                                                 int chromaBytesPerRow, int width, int height,
                                                 std::shared_ptr<void> owner);

    PixelBuffer(Key, std::uint8_t* data, int width, int height, int bytesPerRow,
                std::shared_ptr<void> owner);
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    int bytesPerRow() const { return m_bytesPerRow; }
    Format format() const { return m_format; }
    // BGRA: the pixels. I420: the luma plane.
    std::uint8_t* baseAddress() const { return m_data; }
    // I420 only: the Cb (0) and Cr (1) planes, (width / 2) x (height / 2) samples.
    std::uint8_t* chromaPlane(int i) const { return m_chroma[i]; }
    int chromaBytesPerRow() const { return m_chromaBytesPerRow; }
    std::uint8_t* row(int y) const {
        return m_data + static_cast<std::ptrdiff_t>(y) * m_bytesPerRow;
    }

private:
    std::uint8_t* m_data;
    int m_width;
    int m_height;
    int m_bytesPerRow;
    Format m_format = Format::bgra;
    std::uint8_t* m_chroma[2] = {nullptr, nullptr};
    int m_chromaBytesPerRow = 0;
    std::shared_ptr<void> m_owner;
};

// Recycles the memory of same-sized pixel buffers: a buffer
// made here goes back to the pool when its last holder lets go, and the next
// `createPixelBuffer` reuses it instead of allocating. Any thread; buffers may
// outlive the pool (their memory is then simply freed).
class PixelBufferPool {
public:
    // Throws std::invalid_argument like PixelBuffer::create.
    PixelBufferPool(int width, int height);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }

    // A buffer of the pool's size, rows 64-byte aligned, contents unspecified
    // (whatever the previous user left). Throws std::bad_alloc when memory runs out.
    std::shared_ptr<PixelBuffer> createPixelBuffer();

private:
    int m_width;
    int m_height;
    std::shared_ptr<PixelBufferPoolState> m_state;
};

} // namespace zin
