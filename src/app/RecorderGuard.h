// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace zin {

// What the app's worker threads share about the recorder. `lock` is held around every
// recorder call, so a stop never overlaps a start (also the stop at termination,
// which runs on a thread of its own); `running` (under `lock`) tells whether a
// started recording has not been stopped yet. `pending` (under `countLock`) counts
// the calls handed to a worker and not yet ended, also those still queued there.
struct RecorderGuard {
    std::mutex lock;
    bool running = false;
    // The ticket of the source prepareRecorder settled and no start took, 0 for none.
    std::uint64_t prepared = 0;
    std::mutex countLock;
    std::condition_variable settled;
    int pending = 0;
};

// Ends one pending call when the worker is done with it, however it ended.
class RecorderCall {
public:
    explicit RecorderCall(std::shared_ptr<RecorderGuard> guard);
    RecorderCall(RecorderCall&& other) noexcept = default;
    RecorderCall& operator=(RecorderCall&&) = delete;
    ~RecorderCall();
    RecorderGuard& guard() const { return *m_guard; }

private:
    std::shared_ptr<RecorderGuard> m_guard;
};

} // namespace zin
