// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RecorderGuard.h"

#include <utility>

namespace zin {

// Counts a call as pending from construction to destruction, queued time included; the last owner
// after moves uncounts it, then wakes waiters once `countLock` is released.
RecorderCall::RecorderCall(std::shared_ptr<RecorderGuard> guard)
    : m_guard(std::move(guard)) {
    std::lock_guard count(m_guard->countLock);
    ++m_guard->pending;
}

RecorderCall::~RecorderCall() {
    if (!m_guard) {
        return; // moved from
    }
    {
        std::lock_guard count(m_guard->countLock);
        --m_guard->pending;
    }
    m_guard->settled.notify_all();
}

} // namespace zin
