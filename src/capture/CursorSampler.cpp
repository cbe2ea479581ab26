// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CursorSampler.h"

#include "base/HostClock.h"
#include "capture/source/CaptureError.h"

#include <chrono>

namespace zin {

namespace {

using namespace std::chrono_literals;

std::unique_ptr<PointerMonitor> platformPointer() {
    try {
        return PointerMonitor::create();
    } catch (const CaptureError&) {
        // The sampler reports no errors: without a display there are simply no samples,
        // and the recording itself fails on its own account.
        return nullptr;
    }
}

} // namespace

// The position the frames reported last, read by the ticks as if it were polled, with
// the button from a monitor of its own.
class CursorSampler::LatestPointer final : public PointerMonitor {
public:
    explicit LatestPointer(std::unique_ptr<ButtonMonitor> buttons)
        : m_buttons(std::move(buttons)) {}
    void set(Point position) {
        std::lock_guard lock(m_lock);
        m_state = PointerState{position.x, position.y, false};
    }
    std::optional<PointerState> read() override {
        std::optional<PointerState> state;
        {
            std::lock_guard lock(m_lock);
            state = m_state;
        }
        // Outside the lock (the frames' queue sets positions meanwhile); only without a
        // position is the button left unread, so that its latch keeps a press.
        if (state && m_buttons) {
            state->down = m_buttons->readDown();
        }
        return state;
    }

private:
    const std::unique_ptr<ButtonMonitor> m_buttons; // read by ticks only
    std::mutex m_lock;                              // guards m_state
    std::optional<PointerState> m_state;
};

std::unique_ptr<CursorSampler> CursorSampler::fromFrames(Bounds bounds,
                                                         std::unique_ptr<ButtonMonitor> buttons) {
    auto latest = std::make_unique<LatestPointer>(std::move(buttons));
    LatestPointer* const raw = latest.get();
    auto sampler = std::make_unique<CursorSampler>(std::move(bounds), std::move(latest));
    sampler->m_latest = raw;
    return sampler;
}

CursorSampler::CursorSampler(Bounds bounds)
    : CursorSampler(std::move(bounds), platformPointer()) {}

CursorSampler::CursorSampler(Bounds bounds, std::unique_ptr<PointerMonitor> pointer)
    : m_bounds(std::move(bounds))
    , m_pointer(std::move(pointer)) {}

CursorSampler::~CursorSampler() {
    stop();
}

void CursorSampler::start(MediaTime origin) {
    std::lock_guard lock(m_lock);
    if (m_started) {
        return;
    }
    m_started = true;
    m_origin = origin;
    // The handler may use `this` freely: stop() (also from the destructor) cancels the
    // timer, waiting for a running tick, before any member goes away.
    m_timer =
        m_queue.scheduleRepeating(std::chrono::steady_clock::now(), 16ms, 2ms, [this] { tick(); });
}

std::vector<CursorSample> CursorSampler::stop() {
    std::shared_ptr<DispatchTimer> timer;
    {
        std::lock_guard lock(m_lock);
        timer = std::move(m_timer);
    }
    // Outside the lock: cancel waits for a running tick, which takes the lock to append.
    if (timer) {
        timer->cancel();
    }
    m_queue.sync([] {});
    std::lock_guard lock(m_lock);
    return m_samples;
}

void CursorSampler::framePointer(Point position) {
    if (m_latest != nullptr) {
        m_latest->set(position);
    }
}

std::vector<CursorSample> CursorSampler::samplesFrom(std::size_t first) {
    std::lock_guard lock(m_lock);
    if (first >= m_samples.size()) {
        return {};
    }
    return {m_samples.begin() + std::ptrdiff_t(first), m_samples.end()};
}

void CursorSampler::tick() {
    const double t = (hostTimeNow() - m_origin).seconds();
    if (!(t >= 0)) {
        return;
    }
    if (!m_pointer) {
        return;
    }
    // The area before the pointer: a tick that takes no sample for want of an area must
    // leave a press latched for the next one.
    const ScreenRect r = m_bounds();
    if (!(r.width > 0) || !(r.height > 0)) {
        return;
    }
    const std::optional<PointerState> pointer = m_pointer->read();
    if (!pointer) {
        return;
    }
    CursorSample sample;
    sample.t = t;
    sample.x = (pointer->x - r.minX()) / r.width;
    sample.y = (pointer->y - r.minY()) / r.height;
    sample.down = pointer->down;
    std::lock_guard lock(m_lock);
    m_samples.push_back(sample);
}

ScreenRect currentWindowBounds(std::uint32_t windowID, ScreenRect fallback) {
    const std::optional<ScreenRect> frame = currentWindowFrame(windowID);
    if (!frame || !(frame->width > 0)) {
        return fallback;
    }
    return *frame;
}

} // namespace zin
