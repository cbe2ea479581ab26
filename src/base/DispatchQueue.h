// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zin {

class DispatchQueueState;
class DispatchTimer;

// A serial queue with a label ("zin.plio.frames", "zin.plio.audio", "zin.plio.cursor",
// "zin.plio.export.audio"), backed by one thread of its own named after the label.
// Work items and timer handlers run one at a time, in order, on that thread.
//
// Thread-safe: every method from any thread, including from work running on the queue.
// Work and timer handlers must not throw (an exception escaping them ends the process,
// as any exception escaping a thread does); `sync` is the exception, see there.
class DispatchQueue {
public:
    // Starts the thread. Its name is the label cut to 15 bytes (the kernel's limit).
    explicit DispatchQueue(std::string label);
    // Cancels every timer of the queue (a handler running at that moment completes),
    // runs all work already queued, including work that this work queues in turn,
    // then joins the thread. Called from the queue's own thread (the owner dropped by a
    // work item), it does not wait: the thread drains the queue after the current item
    // returns and then ends by itself.
    ~DispatchQueue();

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return m_label; }

    // Queues `work` behind everything queued before it (FIFO across all callers) and
    // returns at once. The std::function (with its captures) is destroyed on the queue's
    // thread after the work ran, outside any lock of the queue.
    void async(std::function<void()> work);
    // Runs `work` on the queue after everything queued before it and waits for it to
    // finish. An exception thrown by `work` is rethrown here. Called from the queue's own
    // thread (inside a work item or timer handler) it runs `work` inline at once, since
    // waiting for the queue there could never end.
    void sync(const std::function<void()>& work);
    // True on the queue's thread.
    bool isCurrent() const;

    // A repeating timer on this queue: the handler runs at `firstDeadline`, then at
    // firstDeadline + k * interval. A late run does not shift later deadlines; when more
    // than one deadline passed before the queue got to it, the handler runs once and the
    // timer moves on to the next deadline still in the future. `leeway` is how late a run
    // may be (coalescing allowance); this queue wakes at the deadline itself, so leeway
    // never delays a run on purpose. A due timer runs before queued work, which keeps the
    // sampling timers' jitter low, but at most one timer run happens between two work
    // items, so a handler slower than its interval does not starve the queue.
    //
    // The queue keeps the timer alive: dropping every handle does not stop it; only
    // `DispatchTimer::cancel` or the queue's destruction does.
    // Throws std::invalid_argument for an interval <= 0 or an empty handler. Scheduled
    // while the queue is being destroyed, the timer comes back already cancelled.
    std::shared_ptr<DispatchTimer>
    scheduleRepeating(std::chrono::steady_clock::time_point firstDeadline,
                      std::chrono::nanoseconds interval, std::chrono::nanoseconds leeway,
                      std::function<void()> handler);

private:
    std::string m_label;
    std::shared_ptr<DispatchQueueState> m_state;
    std::thread m_thread;
};

// A handle to a repeating timer of a DispatchQueue. Thread-safe.
class DispatchTimer {
    class Key {
        friend class DispatchQueue;
        Key() = default;
    };

public:
    // Made by DispatchQueue::scheduleRepeating only (the key is private to it).
    DispatchTimer(Key, std::shared_ptr<DispatchQueueState> queue, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway, std::function<void()> handler);
    ~DispatchTimer();

    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // Any thread. After cancel() returns the handler never starts again. If the handler
    // is running on the queue's thread at that moment, cancel waits for it to finish;
    // called from inside its own handler (or anything else running on the queue) it
    // returns at once, and the current run completes. Idempotent; fine after the queue
    // is gone. Do not call it while holding a lock that the handler takes, nor from a
    // handler of another queue whose timer this handler in turn cancels: that waits
    // forever.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // The deadline that follows a run due at `due` that started at `startedAt`: the first
    // point of the grid due + k * interval (k >= 1) later than `startedAt`.
    static std::chrono::steady_clock::time_point
    nextDeadline(std::chrono::steady_clock::time_point due,
                 std::chrono::steady_clock::time_point startedAt,
                 std::chrono::nanoseconds interval);

    std::chrono::nanoseconds interval() const { return m_interval; }
    std::chrono::nanoseconds leeway() const { return m_leeway; }

private:
    friend class DispatchQueue;
    friend class DispatchQueueState;

    std::shared_ptr<DispatchQueueState> m_queue;
    const std::chrono::nanoseconds m_interval;
    const std::chrono::nanoseconds m_leeway;
    std::function<void()> m_handler;
    // Written under the queue's mutex; read without it by isCancelled().
    std::atomic<bool> m_cancelled = false;
    // Under the queue's mutex: the handler is running / cancel() calls waiting for it.
    bool m_running = false;
    int m_cancelWaiters = 0;
};

} // namespace zin
