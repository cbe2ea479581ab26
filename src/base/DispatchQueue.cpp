// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/DispatchQueue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zin {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

// What the queue's thread and the timer handles share. It outlives the DispatchQueue
// while a timer handle or a detached thread still refers to it.
class DispatchQueueState {
public:
    struct TimerEntry {
        Clock::time_point deadline;
        std::uint64_t order = 0; // tie-break: earlier scheduled fires first
        std::shared_ptr<DispatchTimer> timer;
    };

    // std::push_heap builds a max-heap; "later" as "less" makes the earliest the top.
    static bool later(const TimerEntry& a, const TimerEntry& b) {
        return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
    }

    void run(const std::string& label);
    void stop();
    void pushTimer(TimerEntry entry) {
        m_timers.push_back(std::move(entry));
        std::push_heap(m_timers.begin(), m_timers.end(), later);
    }
    // Removes the heap entry of `timer`; the entry's reference is handed to the caller
    // so that it is released outside the mutex.
    std::shared_ptr<DispatchTimer> removeTimer(const DispatchTimer* timer) {
        auto it = std::find_if(m_timers.begin(), m_timers.end(),
                               [timer](const TimerEntry& e) { return e.timer.get() == timer; });
        if (it == m_timers.end()) {
            return nullptr;
        }
        std::shared_ptr<DispatchTimer> removed = std::move(it->timer);
        m_timers.erase(it);
        std::make_heap(m_timers.begin(), m_timers.end(), later);
        return removed;
    }
    void wake() {
        if (m_idle) {
            m_workAvailable.notify_one();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    // Signalled when a timer handler returns and someone waits in cancel().
    std::condition_variable m_handlerFinished;
    std::deque<std::function<void()>> m_work;
    std::vector<TimerEntry> m_timers; // a heap ordered by `later`
    std::uint64_t m_nextOrder = 0;
    bool m_stopping = false;
    bool m_idle = false; // the thread waits on m_workAvailable

private:
    bool fireDueTimer(std::unique_lock<std::mutex>& lock);
};

namespace {
thread_local const DispatchQueueState* t_currentQueue = nullptr;
} // namespace

void DispatchQueueState::run(const std::string& label) {
    t_currentQueue = this;
    // The kernel keeps 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());

    std::unique_lock lock(m_mutex);
    // Due timers go first, for low jitter, but never twice in a row while work waits:
    // a handler slower than its interval must not starve the queued work.
    bool timerRanLast = false;
    for (;;) {
        if ((!timerRanLast || m_work.empty()) && fireDueTimer(lock)) {
            timerRanLast = true;
            continue;
        }
        timerRanLast = false;
        if (!m_work.empty()) {
            std::function<void()> work = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            work();
            // Captures are destroyed unlocked: their destructors may use this queue.
            work = nullptr;
            lock.lock();
            continue;
        }
        if (m_stopping) {
            break;
        }
        m_idle = true;
        if (m_timers.empty()) {
            m_workAvailable.wait(lock);
        } else {
            // A copy: wait_until reads its argument again after the mutex was released
            // and the heap may have changed.
            Clock::time_point deadline = m_timers.front().deadline;
            m_workAvailable.wait_until(lock, deadline);
        }
        m_idle = false;
    }
}

// Runs the earliest timer if its deadline has come; false if none is due. Called and
// returns with `lock` held; the handler runs unlocked.
bool DispatchQueueState::fireDueTimer(std::unique_lock<std::mutex>& lock) {
    if (m_timers.empty() || m_stopping) {
        return false;
    }
    Clock::time_point now = Clock::now();
    if (m_timers.front().deadline > now) {
        return false;
    }
    std::pop_heap(m_timers.begin(), m_timers.end(), later);
    TimerEntry entry = std::move(m_timers.back());
    m_timers.pop_back();
    DispatchTimer& timer = *entry.timer;

    timer.m_running = true;
    lock.unlock();
    timer.m_handler();
    lock.lock();
    timer.m_running = false;
    if (timer.m_cancelWaiters > 0) {
        m_handlerFinished.notify_all();
    }

    if (m_stopping) {
        // Destruction began while the handler ran; stop() only saw the timers in the heap.
        timer.m_cancelled.store(true, std::memory_order_release);
    }
    if (timer.m_cancelled.load(std::memory_order_relaxed)) {
        // This may be the last reference (the handler cancelled itself and dropped its
        // handle); the handler's captures must not be destroyed under the mutex.
        std::shared_ptr<DispatchTimer> released = std::move(entry.timer);
        lock.unlock();
        released.reset();
        lock.lock();
        return true;
    }
    // Measured from when this run started, not ended, so a long run does not swallow the
    // deadline that passed meanwhile: that one still runs (once).
    entry.deadline = DispatchTimer::nextDeadline(entry.deadline, now, timer.m_interval);
    pushTimer(std::move(entry));
    return true;
}

void DispatchQueueState::stop() {
    std::vector<TimerEntry> timers;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        timers.swap(m_timers);
        for (TimerEntry& entry : timers) {
            entry.timer->m_cancelled.store(true, std::memory_order_release);
        }
        m_workAvailable.notify_one();
    }
    // Released unlocked, for the same reason as work captures.
    timers.clear();
}

DispatchQueue::DispatchQueue(std::string label)
    : m_label(std::move(label))
    , m_state(std::make_shared<DispatchQueueState>()) {
    // The thread holds the state itself, so a queue destroyed from its own thread can
    // leave the thread to finish on its own.
    m_thread = std::thread([state = m_state, label = m_label] { state->run(label); });
}

DispatchQueue::~DispatchQueue() {
    m_state->stop();
    if (isCurrent()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

void DispatchQueue::async(std::function<void()> work) {
    std::lock_guard lock(m_state->m_mutex);
    m_state->m_work.push_back(std::move(work));
    m_state->wake();
}

void DispatchQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::exception_ptr error;
    async([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Notify under the mutex: the waiter may return and destroy the condition
        // variable as soon as it sees `done`.
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_one();
    });
    {
        std::unique_lock lock(doneMutex);
        doneChanged.wait(lock, [&] { return done; });
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

bool DispatchQueue::isCurrent() const {
    return t_currentQueue == m_state.get();
}

std::shared_ptr<DispatchTimer> DispatchQueue::scheduleRepeating(Clock::time_point firstDeadline,
                                                                std::chrono::nanoseconds interval,
                                                                std::chrono::nanoseconds leeway,
                                                                std::function<void()> handler) {
    if (interval <= std::chrono::nanoseconds::zero()) {
        throw std::invalid_argument("DispatchQueue::scheduleRepeating: interval must be positive");
    }
    if (!handler) {
        throw std::invalid_argument("DispatchQueue::scheduleRepeating: empty handler");
    }
    auto timer = std::make_shared<DispatchTimer>(DispatchTimer::Key{}, m_state, interval,
                                                 std::max(leeway, std::chrono::nanoseconds::zero()),
                                                 std::move(handler));
    std::lock_guard lock(m_state->m_mutex);
    if (m_state->m_stopping) {
        timer->m_cancelled.store(true, std::memory_order_release);
        return timer;
    }
    m_state->pushTimer({firstDeadline, m_state->m_nextOrder++, timer});
    m_state->wake();
    return timer;
}

DispatchTimer::DispatchTimer(Key, std::shared_ptr<DispatchQueueState> queue,
                             std::chrono::nanoseconds interval, std::chrono::nanoseconds leeway,
                             std::function<void()> handler)
    : m_queue(std::move(queue))
    , m_interval(interval)
    , m_leeway(leeway)
    , m_handler(std::move(handler)) {}

DispatchTimer::~DispatchTimer() = default;

Clock::time_point DispatchTimer::nextDeadline(Clock::time_point due, Clock::time_point startedAt,
                                              std::chrono::nanoseconds interval) {
    // Deadlines stay on the grid firstDeadline + k * interval, so lateness never
    // accumulates; deadlines that all passed before this run are covered by it.
    auto missed = startedAt > due ? (startedAt - due) / interval : 0;
    return due + (missed + 1) * interval;
}

void DispatchTimer::cancel() {
    DispatchQueueState& queue = *m_queue;
    std::shared_ptr<DispatchTimer> removed;
    {
        std::unique_lock lock(queue.m_mutex);
        m_cancelled.store(true, std::memory_order_release);
        removed = queue.removeTimer(this);
        // On the queue's own thread the handler is either this caller or not running.
        if (t_currentQueue != &queue) {
            ++m_cancelWaiters;
            queue.m_handlerFinished.wait(lock, [this] { return !m_running; });
            --m_cancelWaiters;
        }
    }
}

} // namespace zin
