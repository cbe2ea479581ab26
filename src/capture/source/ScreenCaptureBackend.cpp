// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/ScreenCaptureBackend.h"

#include <atomic>
#include <stdexcept>

namespace zin {

namespace {

// Keeps one process-wide backend as a plain pointer, set by install, read by shared and not
// deleted here.
std::atomic<ScreenCaptureBackend*> installed{nullptr};

} // namespace

ScreenCaptureBackend& ScreenCaptureBackend::shared() {
    ScreenCaptureBackend* backend = installed.load(std::memory_order_acquire);
    if (backend == nullptr) {
        throw std::logic_error("no screen-capture backend installed (call zin::installBackends)");
    }
    return *backend;
}

void ScreenCaptureBackend::install(ScreenCaptureBackend& backend) {
    // Pairs with the acquire in shared(): a thread that sees the pointer also sees the backend's
    // earlier writes.
    installed.store(&backend, std::memory_order_release);
}

} // namespace zin
