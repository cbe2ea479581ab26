// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/DispatchQueue.h"
#include "base/HostClock.h"
#include "capture/source/ScreenFramePool.h"
#include "capture/source/Stream.h"

#include "TestDesktop.h"
#include "support/StreamHandlers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zin {
namespace {

using namespace std::chrono_literals;

// Colours are 0xRRGGBB, the same layout pixel() rebuilds, so what was painted and what was
// captured compare directly. Each one fills a single channel, so swapped channels or a blended
// pixel fail an exact comparison.
constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00ff00;
constexpr std::uint32_t kBlue = 0x0000ff;

// Dereferences the image buffer without a check, so it and the helpers below are only for frames
// that carry a picture.
const PixelBuffer& image(const ScreenFrame& f) {
    return *f.sampleBuffer.imageBuffer();
}
int width(const ScreenFrame& f) {
    return image(f).width();
}
int height(const ScreenFrame& f) {
    return image(f).height();
}
MediaTime pts(const ScreenFrame& f) {
    return f.sampleBuffer.presentationTimeStamp();
}

// 0xRRGGBB of the BGRx pixel at (x, y): frames are opaque, their fourth byte is padding.
std::uint32_t pixel(const ScreenFrame& f, double x, double y) {
    // Goes through row() instead of computing y * width * 4, because a row may be longer than its
    // visible pixels. Fractions are cut off: x = 10.7 reads pixel 10, at byte 40. There is no
    // bounds check, so the point must lie inside the frame.
    const std::uint8_t* p = image(f).row(int(y)) + std::size_t(x) * 4;
    // Memory order is blue, green, red: the bytes 00 00 ff give 0xff0000, which is kRed.
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
// Returns its argument unchanged: pixel() already drops the fourth byte, so an expected colour
// needs no alpha added before the comparison.
constexpr std::uint32_t opaque(std::uint32_t rgb) {
    return rgb;
}

// Takes a stream's frames and stop (test::watchStream): keeps the presentation times of all frames,
// the last frame, and optionally every frame (which keeps their buffers out of the stream's pool).
class Collector {
public:
    // Keeps a reference to the queue, which must therefore outlive the collector. The tests
    // declare queue, collector and stream in that order, so the stream is destroyed first, while
    // its handler and queue still exist.
    explicit Collector(DispatchQueue& queue, bool holdAll = false)
        : m_queue(queue)
        , m_holdAll(holdAll) {}

    // Delivery and the test's own thread meet in this object, so every access to the collected
    // state goes through m_mutex, and each delivery wakes the waiters.
    void didOutputScreenFrame(Stream&, const ScreenFrame& frame) {
        std::lock_guard lock(m_mutex);
        // Sticky: a single delivery off the queue turns this false for good, so one check at the
        // end of a test covers all frames.
        m_onQueue = m_onQueue && m_queue.isCurrent();
        m_times.push_back(pts(frame));
        // Even without m_holdAll the newest frame is kept, which holds its buffer until the next
        // frame replaces it.
        m_last = frame;
        if (m_holdAll) {
            m_held.push_back(frame);
        }
        m_changed.notify_all();
    }
    void didStopWithError(Stream& stream, const CaptureError& error) {
        std::lock_guard lock(m_mutex);
        m_errors.push_back(error.code());
        // Asks the stream while the handler runs, so a test can tell whether it already counted as
        // stopped when it reported the error, not merely some time later.
        m_stillCapturing = stream.isCapturing();
        m_changed.notify_all();
    }

    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }
    // Returns a copy made under the lock, so the caller can walk through it while frames still
    // arrive.
    std::vector<MediaTime> times() {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    std::vector<CaptureErrorCode> errors() {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    bool onQueue() {
        std::lock_guard lock(m_mutex);
        return m_onQueue;
    }
    bool stillCapturingWhenTold() {
        std::lock_guard lock(m_mutex);
        return m_stillCapturing;
    }
    void releaseHeld() {
        std::lock_guard lock(m_mutex);
        m_held.clear();
        // The last frame is usually also the newest held one; clearing only m_held would leave its
        // buffer lent out.
        m_last.reset();
    }
    // The first frame (the last one delivered, or a later one) for which `pred` holds.
    std::optional<ScreenFrame> waitFrame(const std::function<bool(const ScreenFrame&)>& pred,
                                         std::chrono::milliseconds timeout = 5000ms) {
        // The predicate is tested before the first sleep, so a frame that arrived earlier counts.
        // Only the newest frame is looked at: one replaced before the waiter wakes is missed.
        // `pred` runs with the mutex locked, so it must not call the collector's own methods,
        // which would lock it again. A timeout gives nullopt.
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(lock, timeout, [&] { return m_last && pred(*m_last); })) {
            return m_last;
        }
        return std::nullopt;
    }
    std::optional<ScreenFrame> waitAnyFrame() {
        return waitFrame([](const ScreenFrame&) { return true; });
    }
    // Returns true at once when an error was recorded before the call, and false when the timeout
    // passes without one.
    bool waitError(std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return !m_errors.empty(); });
    }

private:
    DispatchQueue& m_queue;
    const bool m_holdAll;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<MediaTime> m_times;
    std::optional<ScreenFrame> m_last;
    std::vector<ScreenFrame> m_held;
    std::vector<CaptureErrorCode> m_errors;
    // Starts true and can only be turned false by a delivery, so onQueue() says something only
    // once a frame has arrived.
    bool m_onQueue = true;
    // Starts true so that a test expecting false passes only if the stop handler really ran and
    // saw a stopped stream.
    bool m_stillCapturing = true;
};

// At most one frame per 1/30 s. The default depth of 6 lies within what a stream accepts; the
// tests pass other depths to probe the limits or to run out of buffers.
StreamConfiguration config(int width, int height, int queueDepth = 6) {
    StreamConfiguration c;
    c.width = width;
    c.height = height;
    c.minimumFrameInterval = MediaTime::make(1, 30);
    c.queueDepth = queueDepth;
    return c;
}

// Needs at least one listed display, as front() has no answer for an empty list; the tests call it
// after REQUIRE_DESKTOP().
Display mainDisplay() {
    return getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly)
        .displays.front();
}

// An unlisted window marks the test as failed but does not end it: the caller goes on with a
// default Window.
Window windowFor(xcb_window_t id) {
    for (const Window& w :
         getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly).windows) {
        if (w.windowID == id) {
            return w;
        }
    }
    ADD_FAILURE() << "window " << id << " is not listed";
    return {};
}

// Repaints a window with alternating colours every few milliseconds while it runs.
class Repainter {
public:
    // The thread copies the window id and colours and opens a TestDesktop of its own, so it never
    // shares the test's desktop object across threads.
    Repainter(xcb_window_t w, std::uint32_t a, std::uint32_t b)
        : m_thread([=](std::stop_token stop) {
            test::TestDesktop painter;
            bool flip = false;
            while (!stop.stop_requested()) {
                // The flag is toggled before it is read, so the first paint uses `a`, the next
                // `b`, and so on; two paints in a row always differ when the colours do.
                painter.paint(w, (flip = !flip) ? a : b);
                std::this_thread::sleep_for(3ms);
            }
        }) {}

private:
    // The destructor of std::jthread requests a stop and joins, so painting has ended once the
    // Repainter goes out of scope, after at most the paint and 3 ms sleep in progress.
    std::jthread m_thread;
};

// Runs the same lending rules twice, without a display: first with a pool that gets no memory from
// outside, then with one handed an arena to carve up.
TEST(ScreenFramePool, LendsAtMostItsCapacityAndReusesReturnedBuffers) {
    auto pool = std::make_unique<ScreenFramePool>(64 * 4, 16, 2);
    std::shared_ptr<std::uint8_t> a = pool->acquire();
    std::shared_ptr<std::uint8_t> b = pool->acquire();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % 64, 0u);
    // With both buffers out, a third request gets null at once; the pool neither waits nor grows
    // past its capacity.
    EXPECT_EQ(pool->acquire(), nullptr);
    EXPECT_EQ(pool->inUse(), 2);
    std::uint8_t* const first = a.get();
    a.reset();
    EXPECT_EQ(pool->inUse(), 1);
    // `b` is still lent out, so the storage `a` gave back is the only buffer free and the address
    // has to match.
    std::shared_ptr<std::uint8_t> again = pool->acquire();
    EXPECT_EQ(again.get(), first) << "a returned buffer is lent again, not reallocated";
    pool.reset();
    b.reset(); // outlives the pool: freed, not returned (ASan checks)
    again.reset();

    // Carved out of an arena: buffers one after another, reused, and the arena kept until
    // the last buffer is back even when the pool went first.
    const std::size_t bytes = ScreenFramePool::bufferBytesFor(64 * 4, 15);
    // The second buffer starts `bytes` after the first, so it stays 64-byte aligned only if the
    // size is a multiple of 64. The picture itself needs 256 * 15 = 3840 bytes, which is 60 * 64.
    // std::aligned_alloc asks for such a size as well.
    EXPECT_EQ(bytes % 64, 0u);
    bool arenaFreed = false;
    auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(64, 2 * bytes));
    // The custom deleter makes the arena's end visible: arenaFreed flips exactly when the last
    // owner lets go.
    pool = std::make_unique<ScreenFramePool>(
        64 * 4, 15, 2, std::shared_ptr<std::uint8_t>(memory, [&](std::uint8_t* p) {
            arenaFreed = true;
            std::free(p);
        }));
    a = pool->acquire();
    b = pool->acquire();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.get(), memory);
    EXPECT_EQ(b.get(), memory + bytes);
    EXPECT_EQ(pool->acquire(), nullptr);
    b.reset();
    // The acquired buffer is a temporary and goes back at the end of this statement, so from here
    // on only `a` is lent out.
    EXPECT_EQ(pool->acquire().get(), memory + bytes) << "the returned buffer, not a new one";
    pool.reset();
    EXPECT_FALSE(arenaFreed) << "a buffer is still out";
    a.reset();
    EXPECT_TRUE(arenaFreed);
}

TEST(ScreenStream, RefusesWhatItCannotDo) {
    REQUIRE_DESKTOP();
    const Display display = mainDisplay();
    const ContentFilter filter = ContentFilter::ofDisplay(display, {});
    // Builds a new stream for every configuration, so one refusal cannot influence the next, and
    // turns the outcome into a code that can be compared.
    auto refused = [&](StreamConfiguration c) {
        Stream s(filter, c);
        try {
            s.startCapture();
        } catch (const CaptureError& e) {
            return e.code();
        }
        return CaptureErrorCode::userDeclined; // stands for "not refused"
    };
    StreamConfiguration c = config(640, 360);
    c.showsCursor = true;
    EXPECT_EQ(refused(c), CaptureErrorCode::invalidParameter);
    // Depths 2 and 9 are refused, while 3 and 6 are used successfully by the other tests.
    EXPECT_EQ(refused(config(640, 360, 2)), CaptureErrorCode::invalidParameter);
    EXPECT_EQ(refused(config(640, 360, 9)), CaptureErrorCode::invalidParameter);
    EXPECT_EQ(refused(config(-1, 360)), CaptureErrorCode::invalidParameter);
    // A single zero side is refused, unlike 0 x 0, which the scaling test uses to get the
    // display's own size.
    EXPECT_EQ(refused(config(640, 0)), CaptureErrorCode::invalidParameter);

    Stream s(filter, config(640, 360));
    s.startCapture();
    // Starting a stream that is already running throws.
    EXPECT_THROW(s.startCapture(), CaptureError);
    s.stopCapture();

    Display gone = display;
    // Only the id is changed and the rest still describes a real display, so the refusal has to
    // come from looking up the id.
    gone.displayID = 12345;
    Stream noDisplay(ContentFilter::ofDisplay(gone, {}), config(640, 360));
    try {
        noDisplay.startCapture();
        ADD_FAILURE() << "a display that does not exist was captured";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureErrorCode::noCaptureSource);
    }

    test::TestDesktop desktop;
    const xcb_window_t closed = desktop.open({});
    // The description is taken while the window is open and used after it closes. The stream is
    // constructed outside the try block: the stale window is expected to be noticed by
    // startCapture(), not by the constructor.
    const Window w = windowFor(closed);
    desktop.close(closed);
    Stream noWindow(ContentFilter::ofDesktopIndependentWindow(w), config(640, 360));
    try {
        noWindow.startCapture();
        ADD_FAILURE() << "a closed window was captured";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureErrorCode::noCaptureSource);
    }
}

TEST(ScreenStream, DisplayStreamDeliversOnlyChangedPictures) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t w = desktop.open(test::windowAt(100, 100, kRed));
    const ScreenRect client = desktop.clientRect(w);
    const double cx = client.x + client.width / 2;
    const double cy = client.y + client.height / 2;

    DispatchQueue queue("zin.plio.frames");
    Collector collector(queue);
    Stream stream(ContentFilter::ofDisplay(mainDisplay(), {}), config(1920, 1080));
    test::watchStream(stream, queue, collector);
    // Reading the host clock before the start and after the first frame brackets the timestamp,
    // which shows that frames are stamped on that same clock.
    const MediaTime before = hostTimeNow();
    stream.startCapture();
    EXPECT_TRUE(stream.isCapturing());
    const std::optional<ScreenFrame> first = collector.waitAnyFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(width(*first), 1920);
    EXPECT_EQ(height(*first), 1080);
    EXPECT_GE(image(*first).bytesPerRow(), 1920 * 4);
    EXPECT_EQ(first->status, FrameStatus::complete);
    EXPECT_TRUE(first->sampleBuffer.isValid());
    EXPECT_GE(pts(*first), before);
    EXPECT_LE(pts(*first), hostTimeNow());
    EXPECT_EQ(pixel(*first, cx, cy), opaque(kRed));

    // Moving the pointer draws nothing: still no new picture.
    const std::size_t settled = collector.count();
    desktop.movePointer(int(cx), int(cy));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(collector.count(), settled) << "a still screen delivers no frames";

    desktop.paint(w, kBlue);
    // Waits for the colour and not for the next frame, so a frame showing something else in
    // between does no harm.
    const std::optional<ScreenFrame> changed = collector.waitFrame(
        [&](const ScreenFrame& f) { return pixel(f, cx, cy) == opaque(kBlue); });
    ASSERT_TRUE(changed) << "the change arrives as a new frame";
    EXPECT_GT(pts(*changed), pts(*first));
    // Stops before the collector is questioned, so the queue and error checks below cover the
    // whole run.
    stream.stopCapture();
    EXPECT_FALSE(stream.isCapturing());
    EXPECT_TRUE(collector.onQueue());
    EXPECT_TRUE(collector.errors().empty());
}

TEST(ScreenStream, KeepsTheMinimumFrameIntervalWhileTheScreenChangesFast) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t w = desktop.open({});
    DispatchQueue queue("zin.plio.frames");
    Collector collector(queue);
    Stream stream(ContentFilter::ofDisplay(mainDisplay(), {}), config(1920, 1080));
    test::watchStream(stream, queue, collector);
    stream.startCapture();
    {
        // The scope ends the painting before the stream is stopped, so the screen keeps changing
        // for the whole 800 ms.
        Repainter repaint(w, kRed, kGreen);
        std::this_thread::sleep_for(800ms);
    }
    stream.stopCapture();
    const std::vector<MediaTime> times = collector.times();
    // 800 ms has room for about 24 frames at 1/30 s; asking for 8 tolerates a slow machine and
    // still rules out a stalled stream.
    ASSERT_GE(times.size(), 8u) << "a changing screen keeps delivering";
    // The smallest gap allowed is 33.3 - 2.1 = 31.2 ms. Gaps have no upper limit here, since a
    // loaded machine may deliver late.
    for (std::size_t i = 1; i < times.size(); ++i) {
        // 1/30 s less the timer's 2 ms leeway.
        EXPECT_GE((times[i] - times[i - 1]).seconds(), 1.0 / 30 - 0.0021) << "frame " << i;
    }
}

TEST(ScreenStream, ScalesTheSourceIntoTheConfiguredSize) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t w = desktop.open(test::windowAt(600, 300, kGreen));
    const ScreenRect client = desktop.clientRect(w);
    struct Case {
        int width, height;
        int expectWidth, expectHeight;
    };
    // Three kinds of size: exactly half the display, 0 x 0 for the display's own size, and an odd
    // one with different proportions. For 642 x 641 the factors are about 0.334 across and 0.594
    // down, so mixing up the axes would miss the window.
    for (const Case c :
         {Case{960, 540, 960, 540}, Case{0, 0, 1920, 1080}, Case{642, 641, 642, 641}}) {
        DispatchQueue queue("zin.plio.frames");
        Collector collector(queue);
        Stream stream(ContentFilter::ofDisplay(mainDisplay(), {}), config(c.width, c.height));
        test::watchStream(stream, queue, collector);
        stream.startCapture();
        const std::optional<ScreenFrame> f = collector.waitAnyFrame();
        ASSERT_TRUE(f);
        EXPECT_EQ(width(*f), c.expectWidth);
        EXPECT_EQ(height(*f), c.expectHeight);
        // Stretched: a point at a fraction of the display is at that fraction of the frame.
        const double sx = width(*f) / 1920.0;
        const double sy = height(*f) / 1080.0;
        EXPECT_EQ(
            pixel(*f, (client.x + client.width / 2) * sx, (client.y + client.height / 2) * sy),
            opaque(kGreen))
            << c.width << "x" << c.height;
        // A point 40 px left of the client area must not be green; without this, a picture filled
        // with green would pass.
        EXPECT_NE(pixel(*f, (client.x - 40) * sx, (client.y + client.height / 2) * sy),
                  opaque(kGreen))
            << c.width << "x" << c.height;
        stream.stopCapture();
    }
}

TEST(ScreenStream, WindowStreamRecordsTheWholeWindowEvenWhenCovered) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t target = desktop.open(test::windowAt(200, 200, kRed));
    // Opened second, further up and left, and larger, so that it lies over the target.
    const xcb_window_t cover = desktop.open(test::windowAt(150, 150, kBlue, 600, 500));
    const ScreenRect outer = desktop.outerFrame(target);
    const ScreenRect client = desktop.clientRect(target);
    ASSERT_TRUE(desktop.outerFrame(cover).x <= outer.x) << "the cover covers the window";

    const Window window = windowFor(target);
    // The listed frame includes the window manager's decoration, not just the client area.
    EXPECT_EQ(window.frame, outer);
    DispatchQueue queue("zin.plio.frames");
    Collector collector(queue);
    // Configured at the window's outer size, so the picture is not scaled and one frame pixel is
    // one screen pixel.
    Stream stream(ContentFilter::ofDesktopIndependentWindow(window),
                  config(int(outer.width), int(outer.height)));
    test::watchStream(stream, queue, collector);
    stream.startCapture();
    const std::optional<ScreenFrame> f = collector.waitAnyFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(width(*f), int(outer.width));
    EXPECT_EQ(height(*f), int(outer.height));
    // Frame coordinates start at the window's outer corner, so the screen position of the client
    // area is shifted by that corner.
    const double cx = client.x - outer.x + client.width / 2;
    const double cy = client.y - outer.y + client.height / 2;
    EXPECT_EQ(pixel(*f, cx, cy), opaque(kRed)) << "the covered window itself, not the cover";
    EXPECT_NE(pixel(*f, outer.width / 2, 3), opaque(kRed)) << "the title bar is in the picture";

    desktop.paint(target, kGreen);
    EXPECT_TRUE(collector.waitFrame([&](const ScreenFrame& g) {
        return pixel(g, cx, cy) == opaque(kGreen);
    })) << "drawing into the covered window is a change";

    // A resize keeps the configured size; the picture is scaled into it.
    desktop.configure(target, int(client.x), int(client.y), 600, 450);
    desktop.paint(target, kRed);
    // The picture was green before the resize, so a red centre can only come from the paint after
    // it. The width is checked in the same frame, because the configured size must survive the
    // resize.
    EXPECT_TRUE(collector.waitFrame([&](const ScreenFrame& g) {
        return width(g) == int(outer.width) &&
               pixel(g, width(g) / 2, height(g) / 2) == opaque(kRed);
    }));
    stream.stopCapture();
    EXPECT_TRUE(collector.errors().empty());
}

TEST(ScreenStream, StopsByItselfWhenTheWindowCloses) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t target = desktop.open({});
    DispatchQueue queue("zin.plio.frames");
    Collector collector(queue);
    Stream stream(ContentFilter::ofDesktopIndependentWindow(windowFor(target)), config(400, 300));
    test::watchStream(stream, queue, collector);
    stream.startCapture();
    ASSERT_TRUE(collector.waitAnyFrame());
    desktop.close(target);
    ASSERT_TRUE(collector.waitError());
    // Compares the whole list, so a repeated or different error fails too.
    EXPECT_EQ(collector.errors(), std::vector{CaptureErrorCode::noCaptureSource});
    EXPECT_FALSE(collector.stillCapturingWhenTold());
    EXPECT_FALSE(stream.isCapturing());
    // Stopping a stream that already stopped by itself is allowed and must not report a second
    // error.
    stream.stopCapture();
    EXPECT_EQ(collector.errors().size(), 1u);
}

TEST(ScreenStream, StopsByItselfWhenTheDisplayGoes) {
    REQUIRE_DESKTOP();
    // The test owns this monitor and can take it away during the capture. It is looked up by name,
    // as the listing may hold other displays.
    test::TestMonitor monitor("ZINSTREAM", 0, 0, 640, 480);
    ASSERT_TRUE(monitor.ok());
    std::optional<Display> display;
    for (const Display& d :
         getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly).displays) {
        if (d.name == "ZINSTREAM") {
            display = d;
        }
    }
    ASSERT_TRUE(display);
    DispatchQueue queue("zin.plio.frames");
    Collector collector(queue);
    Stream stream(ContentFilter::ofDisplay(*display, {}), config(640, 480));
    test::watchStream(stream, queue, collector);
    stream.startCapture();
    ASSERT_TRUE(collector.waitAnyFrame());
    monitor.remove();
    ASSERT_TRUE(collector.waitError());
    EXPECT_EQ(collector.errors(), std::vector{CaptureErrorCode::noCaptureSource});
}

TEST(ScreenStream, FramesInFlightNeverExceedTheQueueDepth) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t w = desktop.open({});
    DispatchQueue queue("zin.plio.frames");
    Collector collector(queue, /*holdAll=*/true);
    Stream stream(ContentFilter::ofDisplay(mainDisplay(), {}), config(640, 360, 3));
    test::watchStream(stream, queue, collector);
    stream.startCapture();
    // Starts after the capture and is declared last, so the screen changes throughout and painting
    // ends before the stream is destroyed.
    Repainter repaint(w, kRed, kBlue);
    ASSERT_TRUE(test::waitFor([&] { return collector.count() >= 3; }));
    std::this_thread::sleep_for(300ms);
    // The 300 ms wait would fit about nine more frames at 30 a second, so an unchanged count means
    // that no buffer was free, not that none was due.
    EXPECT_EQ(collector.count(), 3u) << "all three buffers are held: pictures are skipped";
    collector.releaseHeld();
    EXPECT_TRUE(test::waitFor([&] { return collector.count() > 3; }))
        << "released buffers carry pictures again";
    stream.stopCapture();
}

TEST(ScreenStream, NothingArrivesAfterStopAndTheStreamStartsAgain) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t w = desktop.open({});
    DispatchQueue queue("zin.plio.frames");
    Collector collector(queue);
    Stream stream(ContentFilter::ofDisplay(mainDisplay(), {}), config(640, 360));
    test::watchStream(stream, queue, collector);
    {
        Repainter repaint(w, kRed, kBlue);
        stream.startCapture();
        ASSERT_TRUE(test::waitFor([&] { return collector.count() >= 3; }));
        // Stops while the Repainter still runs: on a still screen, the silence afterwards would
        // prove nothing.
        stream.stopCapture();
        const std::size_t atStop = collector.count();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(collector.count(), atStop);
    }
    const std::size_t before = collector.count();
    // Painting has ended by now, so the new frame cannot be owed to a change; it has to come from
    // the restart itself.
    stream.startCapture();
    EXPECT_TRUE(test::waitFor([&] { return collector.count() > before; }))
        << "a restarted stream delivers the current picture at once";
    stream.stopCapture();
    EXPECT_TRUE(collector.errors().empty());
}

TEST(ScreenStream, LeavesTheWindowsOfExcludedApplicationsOut) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t other = desktop.open(test::windowAt(300, 300, kBlue));
    test::WindowOptions ownOptions = test::windowAt(300, 300, kRed);
    ownOptions.ownPid = true;
    const xcb_window_t own = desktop.open(ownOptions);
    const ScreenRect client = desktop.clientRect(own);
    ASSERT_EQ(desktop.clientRect(other), client) << "the own window covers the other";
    const double cx = client.x + client.width / 2;
    const double cy = client.y + client.height / 2;

    // Listed after both windows are open, so that the application owning the ownPid window is
    // among those found.
    const ShareableContent content =
        getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly);
    std::vector<RunningApplication> excluded;
    for (const RunningApplication& a : content.applications) {
        if (a.bundleIdentifier == "zin.plio") {
            excluded.push_back(a);
        }
    }
    ASSERT_EQ(excluded.size(), 1u);

    // Captures once with the given exclusions and returns the colour at the shared centre. Without
    // a frame it returns 0, black, which matches neither window. The frame stays readable after
    // the stop because `f` still holds it.
    auto centreOf = [&](std::vector<RunningApplication> exclude) {
        DispatchQueue queue("zin.plio.frames");
        Collector collector(queue);
        Stream stream(ContentFilter::ofDisplay(content.displays.front(), std::move(exclude)),
                      config(1920, 1080));
        test::watchStream(stream, queue, collector);
        stream.startCapture();
        const std::optional<ScreenFrame> f = collector.waitAnyFrame();
        stream.stopCapture();
        return f ? pixel(*f, cx, cy) : 0u;
    };
    // The control run: with nothing excluded the own window must be on top, otherwise blue in the
    // next check would say nothing about exclusion.
    EXPECT_EQ(centreOf({}), opaque(kRed));
    EXPECT_EQ(centreOf(excluded), opaque(kBlue)) << "the window below shows through";
}

// Leaving our window out keeps the desktop's own picture: the root's colour around it
// and behind it, not a black fill.
TEST(ScreenStream, AnExcludedWindowShowsTheDesktopsOwnColourBehindIt) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    constexpr std::uint32_t kDesktop = 0x3366cc;
    desktop.paintRoot(kDesktop);
    // Resets the root in a destructor, so it also happens when a failed ASSERT leaves the test
    // early. Declared after `desktop`, it is destroyed first, while the reference is still valid.
    struct RootBack {
        test::TestDesktop& desktop;
        ~RootBack() { desktop.paintRoot(std::nullopt); }
    } rootBack{desktop};
    test::WindowOptions ownOptions = test::windowAt(300, 300, kRed);
    ownOptions.ownPid = true;
    const xcb_window_t own = desktop.open(ownOptions);
    // Stands apart from the own window and must stay visible, which shows that only the excluded
    // application's windows are left out.
    const xcb_window_t other = desktop.open(test::windowAt(1000, 300, kBlue));
    const ScreenRect mine = desktop.clientRect(own);
    const ScreenRect theirs = desktop.clientRect(other);

    const ShareableContent content =
        getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly);
    std::vector<RunningApplication> excluded;
    for (const RunningApplication& a : content.applications) {
        if (a.bundleIdentifier == "zin.plio") {
            excluded.push_back(a);
        }
    }
    ASSERT_EQ(excluded.size(), 1u);
    DispatchQueue queue("zin.plio.frames");
    Collector collector(queue);
    // At 1920 x 1080 the frame matches the display, so screen coordinates are used as pixel
    // positions below without scaling.
    Stream stream(ContentFilter::ofDisplay(content.displays.front(), excluded), config(1920, 1080));
    test::watchStream(stream, queue, collector);
    stream.startCapture();
    const std::optional<ScreenFrame> f = collector.waitAnyFrame();
    stream.stopCapture();
    ASSERT_TRUE(f);
    EXPECT_EQ(pixel(*f, mine.x + mine.width / 2, mine.y + mine.height / 2), opaque(kDesktop))
        << "behind our window";
    EXPECT_EQ(pixel(*f, 1700, 900), opaque(kDesktop)) << "the bare desktop";
    EXPECT_EQ(pixel(*f, theirs.x + theirs.width / 2, theirs.y + theirs.height / 2), opaque(kBlue));
}

} // namespace
} // namespace zin
