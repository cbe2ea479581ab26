// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/HandlerGate.h"

#include "base/DispatchQueue.h"

namespace zin {

// Gives each open its own Run, which queued calls share, so shutting one run stops its waiting
// calls without touching the next.
void HandlerGate::open(DispatchQueue& queue) {
    if (m_run) {
        m_run->open.store(false, std::memory_order_release);
    }
    m_run = std::make_shared<Run>(queue);
}

bool HandlerGate::isOpen() const {
    return m_run && m_run->open.load(std::memory_order_acquire);
}

void HandlerGate::post(std::function<void()> call) const {
    if (!m_run) {
        return;
    }
    // The call holds its run, which outlives this gate's next open.
    m_run->queue.async([run = m_run, call = std::move(call)] {
        // Checked when the call starts, not when it was posted. A shut that comes after this check
        // cannot stop the call, so drain must follow.
        if (run->open.load(std::memory_order_acquire)) {
            call();
        }
    });
}

void HandlerGate::shut() {
    if (m_run) {
        m_run->open.store(false, std::memory_order_release);
    }
}

void HandlerGate::drain() const {
    if (m_run) {
        m_run->queue.sync([] {});
    }
}

} // namespace zin
