// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CursorSampler.h"

#include "base/HostClock.h"
#include "capture/source/ButtonMonitor.h"
#include "capture/source/PointerMonitor.h"

#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace zin {
namespace {

using namespace std::chrono_literals;

// A pointer whose state the test sets; `reads` counts the sampler's reads.
class FakePointer : public PointerMonitor {
public:
    // Owned jointly by the test and the fake, because the fake itself is moved into the sampler
    // and out of the test's reach. The mutex guards `state`; `reads` is atomic so that a test can
    // poll it without the lock.
    struct Shared {
        std::mutex mutex;
        std::optional<PointerState> state;
        std::atomic<int> reads = 0;
    };
    explicit FakePointer(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared)) {}
    std::optional<PointerState> read() override {
        // Counted before the state is read: a test that sees `reads` at n knows that the n-th read
        // has begun, not that its sample is stored.
        ++m_shared->reads;
        std::lock_guard lock(m_shared->mutex);
        return m_shared->state;
    }

private:
    std::shared_ptr<Shared> m_shared;
};

struct FakeSetup {
    std::shared_ptr<FakePointer::Shared> shared = std::make_shared<FakePointer::Shared>();
    // Sets the state without taking the mutex, so call it before a sampler starts reading through
    // the same `shared`.
    std::unique_ptr<PointerMonitor> pointer(std::optional<PointerState> state) {
        shared->state = state;
        return std::make_unique<FakePointer>(shared);
    }
};

TEST(CursorSampler, PositionsAreUnclampedFractionsOfTheArea) {
    struct Case {
        const char* what;
        ScreenRect area;
        PointerState pointer;
        double x, y;
    };
    // Each expected value is (pointer - area origin) / area size, never cut to 0..1. In the last
    // case x is (100 - 300) / 400 = -0.5 and y is (150 - 200) / 100 = -0.5.
    const Case cases[] = {
        {"50 px right of a 1440 wide area",
         {0, 0, 1440, 900},
         {1490, 450, false},
         1490.0 / 1440,
         0.5},
        {"left edge of a display left of the main one",
         {-1440, 0, 1440, 900},
         {-1440, 0, true},
         0,
         0},
        {"above and left of a window", {300, 200, 400, 100}, {100, 150, false}, -0.5, -0.5},
    };
    for (const Case& c : cases) {
        FakeSetup fake;
        CursorSampler sampler([area = c.area] { return area; }, fake.pointer(c.pointer));
        sampler.start(hostTimeNow());
        // Waits for the second read, not the first: once it has begun, the tick that made the
        // first read is over and has left its sample.
        ASSERT_TRUE(test::waitFor([&] { return fake.shared->reads >= 2; })) << c.what;
        const std::vector<CursorSample> samples = sampler.stop();
        ASSERT_FALSE(samples.empty()) << c.what;
        EXPECT_DOUBLE_EQ(samples[0].x, c.x) << c.what;
        EXPECT_DOUBLE_EQ(samples[0].y, c.y) << c.what;
        EXPECT_EQ(samples[0].down, c.pointer.down) << c.what;
    }
}

TEST(CursorSampler, TimesStartAtTheOriginAndAscend) {
    FakeSetup fake;
    CursorSampler sampler([] { return ScreenRect{0, 0, 100, 100}; }, fake.pointer(PointerState{}));
    // Ticks before the origin must not read the pointer either. At about 12 ms a tick, 150 ms
    // holds some 12 ticks; if those read it, the wait for 10 reads would end before the origin
    // with no samples.
    const MediaTime origin = hostTimeNow() + MediaTime::make(150, 1000); // 150 ms ahead
    sampler.start(origin);
    ASSERT_TRUE(test::waitFor([&] { return fake.shared->reads >= 10; }));
    const std::vector<CursorSample> samples = sampler.stop();
    ASSERT_GE(samples.size(), 5u);
    // Ticks before the origin take no sample; the first one after it is just above 0.
    EXPECT_GE(samples.front().t, 0.0);
    // Leaves room for several late ticks on a busy machine, yet fails if times are counted from
    // start() and not from the origin, as the first would then be about 0.15.
    EXPECT_LT(samples.front().t, 0.1);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Strictly greater, so two samples with the same time fail as well.
        EXPECT_GT(samples[i].t, samples[i - 1].t);
    }
}

TEST(CursorSampler, TicksWithoutAreaOrPointerLeaveGaps) {
    // A window reported without width: no sample at all (the recorder's callback falls
    // back before this happens; the sampler itself only skips).
    FakeSetup noArea;
    // Counts calls of the bounds callback, not pointer reads, so the wait ends whether or not the
    // pointer is read for an area without width. Declared before the sampler, it outlives the
    // callback that refers to it.
    std::atomic<int> boundsCalls = 0;
    CursorSampler flat(
        [&] {
            ++boundsCalls;
            return ScreenRect{0, 0, 0, 100};
        },
        noArea.pointer(PointerState{}));
    flat.start(hostTimeNow());
    ASSERT_TRUE(test::waitFor([&] { return boundsCalls >= 3; }));
    EXPECT_TRUE(flat.stop().empty());

    FakeSetup noPointer;
    CursorSampler blind([] { return ScreenRect{0, 0, 100, 100}; }, noPointer.pointer(std::nullopt));
    blind.start(hostTimeNow());
    ASSERT_TRUE(test::waitFor([&] { return noPointer.shared->reads >= 3; }));
    EXPECT_TRUE(blind.stop().empty());

    // The pointer comes back: sampling goes on with a larger step in t.
    FakeSetup gap;
    CursorSampler later([] { return ScreenRect{0, 0, 100, 100}; }, gap.pointer(std::nullopt));
    later.start(hostTimeNow());
    ASSERT_TRUE(test::waitFor([&] { return gap.shared->reads >= 4; }));
    {
        // The sampler goes on reading while the state changes, so the change needs the same lock
        // that read() takes.
        std::lock_guard lock(gap.shared->mutex);
        gap.shared->state = PointerState{50, 50, false};
    }
    // Four more reads after the change, so several whole ticks see the pointer before the sampler
    // stops.
    ASSERT_TRUE(test::waitFor([&] { return gap.shared->reads >= 8; }));
    const std::vector<CursorSample> samples = later.stop();
    ASSERT_FALSE(samples.empty());
    EXPECT_GT(samples.front().t, 0.04); // the first 4 ticks (~48 ms) took no sample
}

TEST(CursorSampler, StopEndsSamplingAndCanBeRepeated) {
    FakeSetup idle;
    CursorSampler never([] { return ScreenRect{0, 0, 100, 100}; }, idle.pointer(PointerState{}));
    // stop() without a start() must return at once with no samples, and the pointer must never
    // have been read.
    EXPECT_TRUE(never.stop().empty());
    EXPECT_EQ(idle.shared->reads, 0);

    FakeSetup fake;
    CursorSampler sampler([] { return ScreenRect{0, 0, 100, 100}; }, fake.pointer(PointerState{}));
    sampler.start(hostTimeNow());
    ASSERT_TRUE(test::waitFor([&] { return fake.shared->reads >= 3; }));
    const std::vector<CursorSample> first = sampler.stop();
    // Taken after stop() has returned, so any later rise comes from a tick that outlived it. The
    // 60 ms sleep gives about five ticks the chance to show up.
    const int readsAtStop = fake.shared->reads;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(fake.shared->reads, readsAtStop) << "no tick after stop";
    // A repeated stop() hands back the same samples; the first call must not have emptied them.
    EXPECT_EQ(sampler.stop(), first);
    // The third read may only just have begun when stop() is called, so this also needs stop() to
    // let that tick finish and keep its sample.
    EXPECT_GE(first.size(), 3u);
    sampler.start(hostTimeNow()); // once per sampler: ignored
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(fake.shared->reads, readsAtStop);
}

TEST(CursorSampler, FromFramesSamplesTheLatestFramePositionWithoutPresses) {
    // There is no fake pointer to count reads here, so calls of the bounds callback stand for
    // ticks.
    std::atomic<int> boundsCalls = 0;
    const auto sampler = CursorSampler::fromFrames([&] {
        ++boundsCalls;
        return ScreenRect{100, 0, 400, 200};
    });
    const MediaTime origin = hostTimeNow();
    sampler->start(origin);
    ASSERT_TRUE(test::waitFor([&] { return boundsCalls >= 3; })) << "ticks run before any frame";
    // Taken before the position is handed over, which makes it a lower limit for the time of the
    // first sample.
    const double firstAt = (hostTimeNow() - origin).seconds();
    sampler->framePointer({200, 50});
    const int callsAtFirst = boundsCalls;
    // The fourth new call may only have begun when the wait ends, but the three before it are
    // complete ticks with the position set. That is why at least 3 samples are expected below, not
    // 4.
    ASSERT_TRUE(test::waitFor([&] { return boundsCalls >= callsAtFirst + 4; }));
    // The position changes somewhere between `secondBefore` and `secondAfter`. A sample of the old
    // one cannot be later than the second time, nor a sample of the new one earlier than the
    // first.
    const double secondBefore = (hostTimeNow() - origin).seconds();
    sampler->framePointer({500, 300});
    const double secondAfter = (hostTimeNow() - origin).seconds();
    const int callsAtSecond = boundsCalls;
    ASSERT_TRUE(test::waitFor([&] { return boundsCalls >= callsAtSecond + 4; }));
    const std::vector<CursorSample> samples = sampler->stop();

    ASSERT_FALSE(samples.empty());
    EXPECT_GE(samples.front().t, firstAt) << "no sample before the first frame's position";
    int first = 0;
    int second = 0;
    for (const CursorSample& s : samples) {
        EXPECT_FALSE(s.down) << "frames report no buttons";
        // Exact comparison works because these fractions have exact binary values: (200 - 100) /
        // 400 = 0.25 and 50 / 200 = 0.25, then (500 - 100) / 400 = 1.0 and 300 / 200 = 1.5.
        if (s.x == 0.25 && s.y == 0.25) {
            ++first;
            EXPECT_LE(s.t, secondAfter);
        } else if (s.x == 1.0 && s.y == 1.5) {
            ++second;
            EXPECT_GE(s.t, secondBefore);
        } else {
            // Also catches a sample that mixes x of one frame with y of the other.
            ADD_FAILURE() << "a sample at " << s.x << ", " << s.y;
        }
    }
    EXPECT_GE(first, 3) << "a position stays until the next frame reports another";
    EXPECT_GE(second, 3);
}

// Answers the sampler's button reads from a list, one entry a call, then "up".
class ScriptedButtons : public ButtonMonitor {
public:
    struct Shared {
        // Not guarded by a lock: fill it before the sampler starts and leave it alone afterwards.
        std::vector<bool> script;
        std::atomic<int> reads = 0;
    };
    explicit ScriptedButtons(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared)) {}
    bool readDown() override {
        // The value before the increment is this call's index, so the first call answers with
        // script[0].
        const auto n = std::size_t(m_shared->reads++);
        return n < m_shared->script.size() && m_shared->script[n];
    }

private:
    std::shared_ptr<Shared> m_shared;
};

TEST(CursorSampler, FromFramesTakesEachTicksPressFromItsButtonMonitor) {
    auto buttons = std::make_shared<ScriptedButtons::Shared>();
    buttons->script = {false, true, false, false, true, true, false, true};
    std::atomic<int> boundsCalls = 0;
    const auto sampler = CursorSampler::fromFrames(
        [&] {
            ++boundsCalls;
            return ScreenRect{0, 0, 100, 100};
        },
        std::make_unique<ScriptedButtons>(buttons));
    sampler->start(hostTimeNow());
    ASSERT_TRUE(test::waitFor([&] { return boundsCalls >= 3; }));
    // Three ticks have run by now. Had they read the button, they would have used up the first
    // script entries and shifted every answer checked below.
    EXPECT_EQ(buttons->reads, 0) << "without a position the button is left latched";
    sampler->framePointer({25, 75});
    // 8 entries plus 3 gives 11 reads, so the run goes through the whole script and into the "up"
    // answers after it.
    const int wanted = int(buttons->script.size()) + 3;
    ASSERT_TRUE(test::waitFor([&] { return buttons->reads >= wanted; }));
    const std::vector<CursorSample> samples = sampler->stop();

    // One read a sample, in order: sample i carries the i-th answer.
    ASSERT_EQ(samples.size(), std::size_t(buttons->reads));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool expected = i < buttons->script.size() && buttons->script[i];
        EXPECT_EQ(samples[i].down, expected) << "sample " << i;
        EXPECT_DOUBLE_EQ(samples[i].x, 0.25);
        EXPECT_DOUBLE_EQ(samples[i].y, 0.75);
    }
}

TEST(CursorSampler, APolledSamplerIgnoresFramePositions) {
    FakeSetup fake;
    CursorSampler sampler([] { return ScreenRect{0, 0, 100, 100}; }, fake.pointer(std::nullopt));
    sampler.start(hostTimeNow());
    // The polled pointer stays absent throughout, so any sample could only have come from this
    // position.
    sampler.framePointer({50, 50});
    ASSERT_TRUE(test::waitFor([&] { return fake.shared->reads >= 3; }));
    EXPECT_TRUE(sampler.stop().empty());
}

// The real pointer of the virtual desktop.

TEST(PointerMonitorDesktop, SeesHeldButtonsAndPressesShorterThanAReadInterval) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    std::unique_ptr<PointerMonitor> pointer = PointerMonitor::create();
    desktop.movePointer(321, 234);
    std::optional<PointerState> s = pointer->read();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (PointerState{321, 234, false}));

    desktop.click(1); // pressed and released between two reads
    s = pointer->read();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->down) << "a click between reads is seen once";
    EXPECT_FALSE(pointer->read()->down) << "and only once";

    // Other buttons do not count. (Button 8: the window manager binds none on the root;
    // a right click there would open its menu and grab the pointer.)
    desktop.click(8);
    EXPECT_FALSE(pointer->read()->down);

    desktop.button(1, true);
    desktop.sync();
    EXPECT_TRUE(pointer->read()->down);
    // Unlike a short click, which one read uses up, a button still held must be reported again.
    EXPECT_TRUE(pointer->read()->down) << "held: down in every read";
    desktop.button(1, false);
    desktop.sync();
    EXPECT_FALSE(pointer->read()->down) << "a press already seen held is not owed again";
}

TEST(CursorSamplerDesktop, SamplesTheRealPointerAndShortClicks) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    desktop.movePointer(300, 200);
    // Without a monitor argument the sampler reads the real pointer. At (300, 200) in this area it
    // gives (300 - 100) / 400 = 0.5 and (200 - 100) / 200 = 0.5.
    CursorSampler sampler([] { return ScreenRect{100, 100, 400, 200}; });
    sampler.start(hostTimeNow());
    std::this_thread::sleep_for(80ms);
    desktop.click(1);
    std::this_thread::sleep_for(80ms);
    const std::vector<CursorSample> samples = sampler.stop();
    ASSERT_GE(samples.size(), 4u);
    EXPECT_DOUBLE_EQ(samples.front().x, 0.5);
    EXPECT_DOUBLE_EQ(samples.front().y, 0.5);
    const auto downs =
        std::count_if(samples.begin(), samples.end(), [](const CursorSample& s) { return s.down; });
    EXPECT_EQ(downs, 1) << "a click of a few microseconds shows in exactly one sample";
    EXPECT_FALSE(samples.back().down);
}

TEST(CursorSamplerDesktop, WindowBoundsFollowTheWindowAndFallBackWhenItCloses) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t w = desktop.open({});
    const ScreenRect start = desktop.outerFrame(w);
    // The fallback is a rectangle unlike the real frame, so returning it for an open window would
    // show.
    EXPECT_EQ(currentWindowBounds(w, ScreenRect{1, 2, 3, 4}), start);

    CursorSampler sampler([w, start] { return currentWindowBounds(w, start); });
    desktop.movePointer(int(start.x + start.width / 2), int(start.y + start.height / 2));
    sampler.start(hostTimeNow());
    std::this_thread::sleep_for(150ms);
    // The window and the pointer move right together: x stays.
    desktop.configure(w, int(start.x) + 200, int(start.y), 400, 300);
    // The window's move takes effect at some later time, so poll the frame, then use the distance
    // it really moved rather than assume 200.
    ASSERT_TRUE(test::waitFor([&] { return desktop.outerFrame(w).x != start.x; }));
    const double dx = desktop.outerFrame(w).x - start.x;
    desktop.movePointer(int(start.x + dx + start.width / 2), int(start.y + start.height / 2));
    std::this_thread::sleep_for(150ms);
    // Closed: measured against the frame from the start.
    desktop.close(w);
    std::this_thread::sleep_for(150ms);
    const std::vector<CursorSample> samples = sampler.stop();
    ASSERT_GE(samples.size(), 6u);
    EXPECT_NEAR(samples.front().x, 0.5, 0.01);
    // With the window gone, the start frame is the measure again while the pointer stays where it
    // was moved. A frame 400 wide that moved by 200 would give (200 + 200) / 400 = 1.0. The
    // tolerance covers the cut to whole pixels.
    EXPECT_NEAR(samples.back().x, (dx + start.width / 2) / start.width, 0.01);
    // Counted rather than required of every sample: ticks between the window's move and the
    // pointer's, and those after the close, see the pointer off centre.
    const auto centred = std::count_if(samples.begin(), samples.end(), [](const CursorSample& s) {
        return std::abs(s.x - 0.5) < 0.01;
    });
    EXPECT_GE(centred, 8) << "before and after the move, the pointer is mid-window";

    EXPECT_EQ(currentWindowBounds(w, ScreenRect{1, 2, 3, 4}), (ScreenRect{1, 2, 3, 4}));
}

} // namespace
} // namespace zin
