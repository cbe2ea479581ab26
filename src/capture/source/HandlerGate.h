// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace zin {

class DispatchQueue;

// The promise a capture gives its owner about the handler calls it queues: once shut,
// no call starts any more, and once drained none is running. A capture opens a gate
// for each run, so calls an earlier run queued never start in a later one.
//
// Threads: open, shut and drain from the owner's thread; post and isOpen from any
// (the capture's own thread), between an open and the drain that follows it. The
// queue is not owned and must outlive the last drain.
class HandlerGate {
public:
    // A new run on `queue`, open. Called while nothing posts.
    void open(DispatchQueue& queue);
    // Whether the run is open (not shut). False before the first open.
    bool isOpen() const;
    // Queues `call` on the run's queue; it runs unless the run is shut by the time it
    // would start. Nothing when no run was opened.
    void post(std::function<void()> call) const;
    // No call of this run starts any more; does not wait.
    void shut();
    // Waits until no call of the run is running (shut it first). At once when called
    // from within a call on the queue: that one completes after the return.
    void drain() const;

private:
    struct Run {
        explicit Run(DispatchQueue& q)
            : queue(q) {}
        DispatchQueue& queue;
        std::atomic<bool> open = true;
    };
    std::shared_ptr<Run> m_run;
};

} // namespace zin
