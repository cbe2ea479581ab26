// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/PixelBuffer.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace zin {

namespace {

// 16384 pixels a side is far beyond any screen or export size and keeps every byte
// count below 2^31, which FFmpeg's int strides need.
constexpr int kMaxSide = 16384;

// Callers run this before any stride arithmetic, which then cannot overflow an int: the widest
// BGRA row is 16384 * 4 = 65536 bytes, and 16384 such rows make 2^30 bytes.
void checkSize(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        throw std::invalid_argument("pixel buffer size out of range: " + std::to_string(width) +
                                    "x" + std::to_string(height));
    }
}

// Memory from aligned_alloc has to go back through free, not delete. The same deleter serves
// Memory and the shared owners made from it.
struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Memory = std::unique_ptr<std::uint8_t, FreeDeleter>;

// aligned_alloc wants a size that is a multiple of the alignment. Callers meet this by passing
// whole rows with strides rounded up to 64, and a new caller has to do the same.
Memory allocate(std::size_t bytes) {
    Memory memory(static_cast<std::uint8_t*>(std::aligned_alloc(PixelBuffer::rowAlignment, bytes)));
    if (!memory) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

// Kept apart from PixelBufferPool so that buffers still in use can refer to it weakly. The free
// list does not shrink while the pool lives except by reuse, so it can grow to the largest number
// of buffers that were alive at once.
class PixelBufferPoolState {
public:
    explicit PixelBufferPoolState(std::size_t bytes)
        : m_bytes(bytes) {}

    // Hands out the block returned last. With none free it allocates after the lock is dropped, so
    // a slow allocation does not hold up other threads.
    Memory take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                Memory memory = std::move(m_free.back());
                m_free.pop_back();
                return memory;
            }
        }
        return allocate(m_bytes);
    }
    // The block must be m_bytes long, because take passes it on without a check.
    void give(Memory memory) {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(memory));
    }

private:
    // Never changes after construction, so take reads it outside the lock; the mutex guards m_free
    // alone.
    const std::size_t m_bytes;
    std::mutex m_mutex;
    std::vector<Memory> m_free;
};

// Public so that std::make_shared can reach it, with the private Key marking it as meant for the
// factories and the pool. It checks nothing: callers validate size, stride and pointer first. The
// format starts as BGRA.
PixelBuffer::PixelBuffer(Key, std::uint8_t* data, int width, int height, int bytesPerRow,
                         std::shared_ptr<void> owner)
    : m_data(data)
    , m_width(width)
    , m_height(height)
    , m_bytesPerRow(bytesPerRow)
    , m_owner(std::move(owner)) {}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height) {
    checkSize(width, height);
    const int stride = PixelBuffer::bytesPerRowFor(width);
    Memory memory = allocate(static_cast<std::size_t>(stride) * height);
    std::uint8_t* data = memory.get();
    // The shared owner takes over the block here; should making it throw, std::shared_ptr itself
    // calls the deleter on the pointer, so nothing leaks.
    std::shared_ptr<void> owner(memory.release(), FreeDeleter());
    return std::make_shared<PixelBuffer>(Key{}, data, width, height, stride, std::move(owner));
}

std::shared_ptr<PixelBuffer> PixelBuffer::createI420(int width, int height) {
    checkSize(width, height);
    if (width % 2 != 0 || height % 2 != 0) {
        throw std::invalid_argument("I420 picture size not even: " + std::to_string(width) + "x" +
                                    std::to_string(height));
    }
    const auto round = [](int bytes) {
        return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment;
    };
    // All three planes share one block. For 1366x768 the strides are 1408 and 704, so luma takes
    // 1081344 bytes and each chroma plane 270336: Cb starts at 1081344, Cr at 1351680. Whole
    // rounded rows keep every plane start on a multiple of 64.
    const int lumaStride = round(width);
    const int chromaStride = round(width / 2);
    const std::size_t luma = static_cast<std::size_t>(lumaStride) * height;
    const std::size_t chroma = static_cast<std::size_t>(chromaStride) * (height / 2);
    Memory memory = allocate(luma + 2 * chroma);
    std::uint8_t* data = memory.get();
    std::shared_ptr<void> owner(memory.release(), FreeDeleter());
    auto buffer =
        std::make_shared<PixelBuffer>(Key{}, data, width, height, lumaStride, std::move(owner));
    // The constructor made a BGRA buffer; these fields turn it into I420 before anyone else holds
    // it.
    buffer->m_format = Format::i420;
    buffer->m_chroma[0] = data + luma;
    buffer->m_chroma[1] = data + luma + chroma;
    buffer->m_chromaBytesPerRow = chromaStride;
    return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrapI420(std::uint8_t* luma, int lumaBytesPerRow,
                                                   std::uint8_t* cb, std::uint8_t* cr,
                                                   int chromaBytesPerRow, int width, int height,
                                                   std::shared_ptr<void> owner) {
    // Unlike createI420 this asks for no row alignment, only strides that cover the rows.
    checkSize(width, height);
    if (width % 2 != 0 || height % 2 != 0 || luma == nullptr || cb == nullptr || cr == nullptr ||
        lumaBytesPerRow < width || chromaBytesPerRow < width / 2) {
        throw std::invalid_argument("I420 picture: odd size, no plane or rows too short");
    }
    auto buffer = std::make_shared<PixelBuffer>(Key{}, luma, width, height, lumaBytesPerRow,
                                                std::move(owner));
    buffer->m_format = Format::i420;
    buffer->m_chroma[0] = cb;
    buffer->m_chroma[1] = cr;
    buffer->m_chromaBytesPerRow = chromaBytesPerRow;
    return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrap(std::uint8_t* data, int width, int height,
                                               int bytesPerRow, std::shared_ptr<void> owner) {
    // Has to precede the stride test, whose width * 4 relies on the bounded width.
    checkSize(width, height);
    if (data == nullptr || bytesPerRow < width * 4) {
        throw std::invalid_argument("pixel buffer: no data or rows shorter than the width");
    }
    return std::make_shared<PixelBuffer>(Key{}, data, width, height, bytesPerRow, std::move(owner));
}

PixelBufferPool::PixelBufferPool(int width, int height)
    : m_width(width)
    , m_height(height) {
    checkSize(width, height);
    m_state = std::make_shared<PixelBufferPoolState>(
        static_cast<std::size_t>(PixelBuffer::bytesPerRowFor(width)) * height);
}

// Dropping m_state frees the idle blocks. Buffers still in use hold only a weak reference, so they
// do not delay this.
PixelBufferPool::~PixelBufferPool() = default;

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer() {
    Memory memory = m_state->take();
    std::uint8_t* data = memory.get();
    // The memory returns to the pool when the buffer dies, unless the pool died first.
    std::weak_ptr<PixelBufferPoolState> pool = m_state;
    // The raw pointer goes into a Memory at once, so it is freed if the pool is gone. If lock
    // succeeds, the state stays alive until give has finished, even when the pool is destroyed
    // meanwhile. A strong reference in the capture would instead keep all idle blocks until the
    // last buffer died.
    std::shared_ptr<void> owner(memory.release(), [pool](void* p) {
        Memory back(static_cast<std::uint8_t*>(p));
        if (auto state = pool.lock()) {
            state->give(std::move(back));
        }
    });
    return std::make_shared<PixelBuffer>(PixelBuffer::Key{}, data, m_width, m_height,
                                         PixelBuffer::bytesPerRowFor(m_width), std::move(owner));
}

} // namespace zin
