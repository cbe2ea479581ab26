#include "capture/source/ScreenFramePool.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace zin {

namespace {
struct AlignedFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, AlignedFree>;
constexpr std::size_t kAlignment = 64;
} // namespace

class ScreenFramePoolState {
public:
    std::mutex mutex;
    std::vector<Buffer> free; // under mutex
    int inUse = 0;            // under mutex
    int capacity = 0;
    std::size_t bytes = 0;
};

ScreenFramePool::ScreenFramePool(int bytesPerRow, int height, int capacity)
    : m_state(std::make_shared<ScreenFramePoolState>()) {
    if (bytesPerRow <= 0 || height <= 0 || capacity < 1) {
        throw std::invalid_argument("ScreenFramePool: empty buffers or no capacity");
    }
    m_state->capacity = capacity;
    // Rounded up to the alignment, as aligned_alloc requires.
    const std::size_t bytes = std::size_t(bytesPerRow) * std::size_t(height);
    m_state->bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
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
    std::uint8_t* raw = buffer.release();
    return std::shared_ptr<std::uint8_t>(raw, [state = m_state](std::uint8_t* p) {
        Buffer back(p);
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
