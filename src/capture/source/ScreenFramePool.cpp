// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/ScreenFramePool.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace zin {

namespace {
// Frees what aligned_alloc gave; buffers carved out of an arena are not freed one by one.
struct AlignedFree {
    bool owned = true;
    void operator()(std::uint8_t* p) const {
        if (owned) {
            std::free(p);
        }
    }
};
using Buffer = std::unique_ptr<std::uint8_t, AlignedFree>;
constexpr std::size_t kAlignment = PixelBuffer::rowAlignment;
} // namespace

class ScreenFramePoolState {
public:
    std::mutex mutex;
    std::vector<Buffer> free; // under mutex
    int inUse = 0;            // under mutex
    int capacity = 0;
    std::size_t bytes = 0;
    std::shared_ptr<std::uint8_t> arena; // null: each buffer its own allocation
    int carved = 0;                      // arena buffers handed out at least once; under mutex
};

ScreenFramePool::ScreenFramePool(int bytesPerRow, int height, int capacity)
    : m_state(std::make_shared<ScreenFramePoolState>()) {
    if (bytesPerRow <= 0 || height <= 0 || capacity < 1) {
        throw std::invalid_argument("ScreenFramePool: empty buffers or no capacity");
    }
    m_state->capacity = capacity;
    m_state->bytes = bufferBytesFor(bytesPerRow, height);
}

ScreenFramePool::ScreenFramePool(int bytesPerRow, int height, int capacity,
                                 std::shared_ptr<std::uint8_t> arena)
    : ScreenFramePool(bytesPerRow, height, capacity) {
    if (!arena) {
        throw std::invalid_argument("ScreenFramePool: no arena");
    }
    m_state->arena = std::move(arena);
}

std::size_t ScreenFramePool::bufferBytesFor(int bytesPerRow, int height) {
    // Rounded up to the alignment, as aligned_alloc requires (and so that buffers carved
    // one after another out of an aligned arena stay aligned).
    const std::size_t bytes = std::size_t(bytesPerRow) * std::size_t(height);
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

ScreenFramePool::~ScreenFramePool() = default;

std::shared_ptr<std::uint8_t> ScreenFramePool::acquire() {
    Buffer buffer;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->inUse >= m_state->capacity) {
            return nullptr;
        }
        ++m_state->inUse;
        if (!m_state->free.empty()) {
            buffer = std::move(m_state->free.back());
            m_state->free.pop_back();
        } else if (m_state->arena) {
            buffer = Buffer(m_state->arena.get() + std::size_t(m_state->carved) * m_state->bytes,
                            AlignedFree{false});
            ++m_state->carved;
        }
    }
    if (!buffer) {
        buffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, m_state->bytes)));
        if (!buffer) {
            std::lock_guard lock(m_state->mutex);
            --m_state->inUse;
            throw std::bad_alloc();
        }
    }
    // The deleter keeps the state alive, so a buffer released after the pool is gone
    // still has somewhere to go (and is simply freed with the state).
    const AlignedFree free = buffer.get_deleter();
    std::uint8_t* raw = buffer.release();
    return std::shared_ptr<std::uint8_t>(raw, [state = m_state, free](std::uint8_t* p) {
        Buffer back(p, free);
        std::lock_guard lock(state->mutex);
        --state->inUse;
        state->free.push_back(std::move(back));
    });
}

int ScreenFramePool::inUse() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->inUse;
}

} // namespace zin
