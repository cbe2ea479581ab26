// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/DispatchQueue.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace zin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: only reached when something is broken (a hang fails instead of blocking).
constexpr auto kPatience = 5s;

// A counter that tests can wait on.
class Counter {
public:
    void increment() {
        std::lock_guard lock(m_mutex);
        ++m_value;
        m_changed.notify_all();
    }
    int value() {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    bool waitFor(int atLeast) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_value >= atLeast; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_value = 0;
};

TEST(DispatchQueueTest, KeepsEachProducersOrder) {
    DispatchQueue queue("zin.plio.frames");
    constexpr int kProducers = 4;
    constexpr int kItems = 2000;
    std::vector<std::pair<int, int>> seen; // touched only on the queue
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i) {
                queue.async([&seen, p, i] { seen.emplace_back(p, i); });
            }
        });
    }
    for (std::thread& t : producers) {
        t.join();
    }
    std::vector<int> next(kProducers, 0);
    bool ordered = true;
    queue.sync([&] {
        for (auto [p, i] : seen) {
            ordered = ordered && i == next[p];
            next[p] = i + 1;
        }
    });
    EXPECT_TRUE(ordered);
    EXPECT_EQ(next, std::vector<int>(kProducers, kItems));
}

TEST(DispatchQueueTest, SyncWaitsForEarlierWorkAndForItsOwn) {
    DispatchQueue queue("zin.plio.audio");
    int counter = 0; // touched only on the queue until sync returns
    // Hold the queue so the increments are still pending when sync is called.
    queue.async([] { std::this_thread::sleep_for(20ms); });
    for (int i = 0; i < 100; ++i) {
        queue.async([&] { ++counter; });
    }
    int seenBySync = -1;
    queue.sync([&] {
        seenBySync = counter;
        ++counter;
    });
    EXPECT_EQ(seenBySync, 100);
    EXPECT_EQ(counter, 101);

    // An exception thrown by the work reaches the caller, and the queue goes on.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    queue.sync([&] { ++counter; });
    EXPECT_EQ(counter, 102);
}

TEST(DispatchQueueTest, SyncFromTheQueueRunsInline) {
    DispatchQueue queue("zin.plio.cursor");
    std::vector<int> steps;
    bool currentInside = false;
    queue.sync([&] {
        steps.push_back(1);
        queue.sync([&] {
            currentInside = queue.isCurrent();
            steps.push_back(2);
        });
        steps.push_back(3);
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(queue.isCurrent());

    DispatchQueue other("zin.plio.other");
    bool otherCurrent = true;
    queue.sync([&] { otherCurrent = other.isCurrent(); });
    EXPECT_FALSE(otherCurrent);
}

TEST(DispatchQueueTest, ThreadIsNamedAfterTheLabel) {
    DispatchQueue queue("zin.plio.export.audio");
    EXPECT_EQ(queue.label(), "zin.plio.export.audio");
    char name[32] = {};
    queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, "zin.plio.export");
}

TEST(DispatchQueueTest, TimerRepeatsAndNeverStartsAfterCancelReturns) {
    DispatchQueue queue("zin.plio.cursor");
    Counter fires;
    std::atomic<bool> cancelReturned = false;
    std::atomic<int> startsAfterCancel = 0;
    auto timer = queue.scheduleRepeating(Clock::now(), 2ms, 1ms, [&] {
        if (cancelReturned) {
            ++startsAfterCancel;
        }
        fires.increment();
    });
    // Work queued alongside the timer still runs.
    Counter work;
    for (int i = 0; i < 10; ++i) {
        queue.async([&] { work.increment(); });
    }
    EXPECT_TRUE(fires.waitFor(5));
    EXPECT_TRUE(work.waitFor(10));
    EXPECT_FALSE(timer->isCancelled());
    timer->cancel();
    cancelReturned = true;
    EXPECT_TRUE(timer->isCancelled());
    int afterCancel = fires.value();
    std::this_thread::sleep_for(10ms); // five intervals
    queue.sync([] {});
    EXPECT_EQ(fires.value(), afterCancel);
    EXPECT_EQ(startsAfterCancel, 0);
    timer->cancel(); // idempotent
}

TEST(DispatchQueueTest, CancelWaitsForARunningHandler) {
    DispatchQueue queue("zin.plio.cursor");
    Counter entered;
    std::atomic<bool> finished = false;
    std::atomic<bool> cancelReturned = false;
    std::atomic<int> startsAfterCancel = 0;
    auto timer = queue.scheduleRepeating(Clock::now(), 1ms, 0ns, [&] {
        if (cancelReturned) {
            ++startsAfterCancel;
        }
        finished = false;
        entered.increment();
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    ASSERT_TRUE(entered.waitFor(1));
    timer->cancel();
    cancelReturned = true;
    EXPECT_TRUE(finished);
    queue.sync([] {});
    EXPECT_EQ(startsAfterCancel, 0);
}

TEST(DispatchQueueTest, SlowTimerDoesNotStarveWork) {
    DispatchQueue queue("zin.plio.frames");
    Counter fires;
    // Always overdue: slower than its interval.
    auto timer = queue.scheduleRepeating(Clock::now(), 1ms, 0ns, [&] {
        fires.increment();
        std::this_thread::sleep_for(3ms);
    });
    ASSERT_TRUE(fires.waitFor(1));
    Counter work;
    for (int i = 0; i < 5; ++i) {
        queue.async([&] { work.increment(); });
    }
    EXPECT_TRUE(work.waitFor(5));
    int firesBefore = fires.value();
    EXPECT_TRUE(fires.waitFor(firesBefore + 2)); // and the timer goes on as well
    timer->cancel();
}

TEST(DispatchQueueTest, HandlerCancelsItselfAndDropsItsHandle) {
    DispatchQueue queue("zin.plio.frames");
    Counter fires;
    bool cancelledInside = false;
    std::shared_ptr<DispatchTimer> timer;
    // Scheduled from the queue itself, so `timer` is set before the handler can read it.
    queue.sync([&] {
        timer = queue.scheduleRepeating(Clock::now(), 1ms, 0ns, [&] {
            fires.increment();
            if (fires.value() == 3) {
                timer->cancel(); // returns at once instead of waiting for itself
                cancelledInside = timer->isCancelled();
                timer.reset(); // the queue now holds the last reference
            }
        });
    });
    ASSERT_TRUE(fires.waitFor(3));
    std::this_thread::sleep_for(10ms);
    queue.sync([] {});
    EXPECT_EQ(fires.value(), 3);
    EXPECT_TRUE(cancelledInside);
    EXPECT_EQ(timer, nullptr);
}

TEST(DispatchQueueTest, TimerRunsWithoutHandleUntilTheQueueEnds) {
    auto fires = std::make_shared<Counter>();
    std::shared_ptr<DispatchTimer> kept;
    {
        DispatchQueue queue("zin.plio.cursor");
        queue.scheduleRepeating(Clock::now(), 1ms, 0ns, [fires] { fires->increment(); });
        EXPECT_TRUE(fires->waitFor(3));
        // A handler busy while the queue is destroyed completes, then never runs again.
        kept = queue.scheduleRepeating(Clock::now(), 1ms, 0ns,
                                       [] { std::this_thread::sleep_for(5ms); });
        std::this_thread::sleep_for(2ms);
    }
    int atEnd = fires->value();
    EXPECT_TRUE(kept->isCancelled());
    kept->cancel(); // fine after the queue is gone
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(fires->value(), atEnd);
    // Only the test's copy is left: the queue released the handler with its timer.
    EXPECT_EQ(fires.use_count(), 1);
}

TEST(DispatchQueueTest, LateTimerRunsOnceThenKeepsItsGrid) {
    // The first deadline lies 10.5 intervals in the past: one immediate run, no burst
    // of catch-up runs, and the next run on the original grid.
    constexpr auto kInterval = 40ms;
    Clock::time_point first = Clock::now() - 10 * kInterval - kInterval / 2;
    std::mutex mutex;
    std::vector<Clock::time_point> runs;
    Counter fires;
    DispatchQueue queue("zin.plio.frames");
    auto timer = queue.scheduleRepeating(first, kInterval, 0ns, [&] {
        {
            std::lock_guard lock(mutex);
            runs.push_back(Clock::now());
        }
        fires.increment();
    });
    ASSERT_TRUE(fires.waitFor(2));
    timer->cancel();
    std::lock_guard lock(mutex);
    EXPECT_GE(runs[1], first + 11 * kInterval);
}

TEST(DispatchQueueTest, NextDeadlineStaysOnTheGrid) {
    const Clock::time_point due{1000ms};
    struct Case {
        std::chrono::nanoseconds lateness;
        std::chrono::nanoseconds expectedAfterDue;
    };
    const Case cases[] = {
        {0ms, 16ms},  // on time
        {5ms, 16ms},  // late: the next deadline does not move
        {16ms, 32ms}, // started exactly on the next grid point: that point is covered
        {40ms, 48ms}, // two deadlines missed: run once, skip to the next future one
        {-1ms, 16ms}, // never before the one that was due
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lateness.count());
        EXPECT_EQ(DispatchTimer::nextDeadline(due, due + c.lateness, 16ms),
                  due + c.expectedAfterDue);
    }
}

TEST(DispatchQueueTest, RejectsTimersThatCannotRun) {
    DispatchQueue queue("zin.plio.cursor");
    EXPECT_THROW(queue.scheduleRepeating(Clock::now(), 0ns, 0ns, [] {}), std::invalid_argument);
    EXPECT_THROW(queue.scheduleRepeating(Clock::now(), 1ms, 0ns, nullptr), std::invalid_argument);
}

TEST(DispatchQueueTest, DestructorRunsQueuedWork) {
    int counter = 0;
    bool chainedRan = false;
    {
        DispatchQueue queue("zin.plio.audio");
        queue.async([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 50; ++i) {
            queue.async([&] { ++counter; });
        }
        // Work queued by queued work also runs before the thread ends.
        queue.async([&] { queue.async([&] { chainedRan = true; }); });
    }
    EXPECT_EQ(counter, 50);
    EXPECT_TRUE(chainedRan);
}

TEST(DispatchQueueTest, QueueDestroyedOnItsOwnThreadFinishesItsWork) {
    auto queue = std::make_shared<DispatchQueue>("zin.plio.frames");
    Counter done;
    std::atomic<bool> release = false;
    queue->async([&] {
        while (!release) {
            std::this_thread::yield();
        }
    });
    // This item holds the last reference: the queue is destroyed on its own thread.
    queue->async([keep = queue] {});
    queue->async([&] { done.increment(); });
    queue.reset();
    release = true;
    EXPECT_TRUE(done.waitFor(1));
}

} // namespace
} // namespace zin
