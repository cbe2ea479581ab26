// SPDX-License-Identifier: GPL-3.0-or-later
// What a capture promises about its handler calls: none starts once its run is shut,
// none of an earlier run starts in a later one, none runs once drained.
#include "capture/source/HandlerGate.h"

#include "base/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zin {
namespace {

using namespace std::chrono_literals;

TEST(HandlerGate, ShutCallsNeverStartAndDrainWaitsForTheRunningOne) {
    DispatchQueue queue("zin.test.gate");
    HandlerGate gate;
    gate.post([] { FAIL() << "nothing runs before a run is opened"; });
    EXPECT_FALSE(gate.isOpen());

    gate.open(queue);
    EXPECT_TRUE(gate.isOpen());
    std::promise<void> started;
    std::atomic<bool> release = false;
    std::atomic<bool> finished = false;
    std::atomic<int> later = 0;
    gate.post([&] {
        started.set_value();
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
        finished = true;
    });
    gate.post([&] { ++later; }); // queued behind the running call
    started.get_future().wait();
    gate.shut();
    EXPECT_FALSE(gate.isOpen());
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    gate.drain();
    EXPECT_TRUE(finished) << "drain returned while a call still ran";
    releaser.join();
    queue.sync([] {});
    EXPECT_EQ(later, 0) << "a call queued before the shut started after it";
}

TEST(HandlerGate, AnEarlierRunsCallsNeverStartInALaterOne) {
    DispatchQueue queue("zin.test.gate");
    HandlerGate gate;
    gate.open(queue);
    std::promise<void> hold;
    std::shared_future<void> held = hold.get_future().share();
    queue.async([held] { held.wait(); }); // keeps the queue busy
    std::atomic<int> first = 0;
    std::atomic<int> second = 0;
    gate.post([&] { ++first; });
    gate.open(queue); // a new run before the first one's call could start
    gate.post([&] { ++second; });
    gate.shut();
    hold.set_value();
    gate.drain();
    queue.sync([] {});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0) << "shut before it could start";

    gate.open(queue);
    gate.post([&] { ++second; });
    queue.sync([] {});
    EXPECT_EQ(second, 1);
    // Drained from within a call (a handler that stops its capture): no wait on itself.
    std::promise<void> inside;
    gate.post([&] {
        gate.shut();
        gate.drain();
        inside.set_value();
    });
    EXPECT_EQ(inside.get_future().wait_for(5s), std::future_status::ready);
}

} // namespace
} // namespace zin
