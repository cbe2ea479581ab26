// SPDX-License-Identifier: GPL-3.0-or-later
// The fake backend's own controls: what it refuses, the system chooser's pick, the
// pointer in its two modes and a broken connection.
#include "backends/fake/FakeScreenCaptureBackend.h"
#include "backends/Backends.h"
#include "base/DispatchQueue.h"
#include "base/HostClock.h"
#include "capture/source/Stream.h"
#include "i18n/Lang.h"
#include "support/ScopedBackend.h"
#include "support/StreamHandlers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace zin {
namespace {

using namespace std::chrono_literals;

// One backend for the whole file, made at first use. Tests change its desktop freely, which is why
// the fixture puts the standard one back before each of them.
FakeScreenCaptureBackend& fake() {
    static FakeScreenCaptureBackend backend;
    return backend;
}

// Keeps the last frame and the errors of one stream.
class Collector {
public:
    void didOutputScreenFrame(Stream&, const ScreenFrame& frame) {
        std::lock_guard lock(m_mutex);
        m_last = frame;
        m_changed.notify_all();
    }
    void didStopWithError(Stream&, const CaptureError& error) {
        std::lock_guard lock(m_mutex);
        m_errors.push_back(error.code());
        // Stored under the same lock as the code, so both lists grow together and entry n of one
        // belongs to entry n of the other. The text is copied into a string because the error is
        // only borrowed during the call.
        m_descriptions.emplace_back(error.what());
        m_changed.notify_all();
    }
    // Waits only for the first frame. Once there is one, each call returns at once with the
    // newest, which may be the same frame as last time. After 5 s without a frame the result is
    // empty.
    std::optional<ScreenFrame> waitFrame() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 5s, [&] { return m_last.has_value(); });
        return m_last;
    }
    // Returns what has come as soon as there is at least one error, or an empty list after 5 s, so
    // a missing error shows up as a failed comparison and not as a hang.
    std::vector<CaptureErrorCode> waitErrors() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 5s, [&] { return !m_errors.empty(); });
        return m_errors;
    }
    std::vector<std::string> descriptions() {
        std::lock_guard lock(m_mutex);
        return m_descriptions;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<ScreenFrame> m_last;
    std::vector<CaptureErrorCode> m_errors;
    std::vector<std::string> m_descriptions;
};

class FakeBackend : public ::testing::Test {
protected:
    // Runs after the members are built, so the backend is already installed when its desktop is
    // reset.
    void SetUp() { fake().setDesktop(FakeDesktop::standard()); }
    // Starts a stream of `filter` at the source's own size.
    std::unique_ptr<Stream> start(const ContentFilter& filter, Collector& collector) {
        // The handlers are attached before the start so that the first frame is not lost. If
        // startCapture throws, the unique_ptr frees the stream and the error goes on to the
        // caller, which the refusal cases rely on.
        auto stream = std::make_unique<Stream>(filter, StreamConfiguration{});
        test::watchStream(*stream, m_queue, collector);
        stream->startCapture();
        return stream;
    }

    test::ScopedBackend m_installed{fake()};
    DispatchQueue m_queue{"zin.plio.frames"};
};

TEST_F(FakeBackend, StartsOrRefusesAsTheDesktopSays) {
    struct Case {
        const char* what;
        std::function<void(FakeDesktop&)> setUp;
        ContentFilter filter;
        std::optional<CaptureErrorCode> refusal; // none: it starts
        int width, height;                       // of the frames, when it starts
    };
    // Only the ID is filled in here and in the two windows below. The editor still starts and
    // gives 640 x 400 frames, so the backend looks the source up by its ID and takes the size from
    // its own desktop.
    Display other;
    other.displayID = 7;
    Window unknown;
    unknown.windowID = 999;
    Window editor;
    editor.windowID = 101;
    const Case cases[] = {
        {"the display", [](FakeDesktop&) {},
         ContentFilter::ofDisplay(
             fake().shareableContent(DesktopWindows::included, WindowListing::all).displays.front(),
             {}),
         std::nullopt, 1280, 720},
        {"a display it does not have", [](FakeDesktop&) {}, ContentFilter::ofDisplay(other, {}),
         CaptureErrorCode::noCaptureSource, 0, 0},
        {"a listed window", [](FakeDesktop&) {}, ContentFilter::ofDesktopIndependentWindow(editor),
         std::nullopt, 640, 400},
        {"an unknown window", [](FakeDesktop&) {},
         ContentFilter::ofDesktopIndependentWindow(unknown), CaptureErrorCode::noCaptureSource, 0,
         0},
        {"every start refused",
         [](FakeDesktop& d) {
             // The window in this case is listed and would start otherwise, so the refusal can
             // only come from this setting, and its code must reach the caller unchanged.
             d.refuseStart = CaptureError(CaptureErrorCode::failedToStart, "refused");
         },
         ContentFilter::ofDesktopIndependentWindow(editor), CaptureErrorCode::failedToStart, 0, 0},
        {"the system chooser picks the terminal", [](FakeDesktop& d) { d.systemChoice = 102; },
         ContentFilter::ofSystemPickedWindow(), std::nullopt, 480, 320},
        {"the system chooser is closed", [](FakeDesktop&) {}, ContentFilter::ofSystemPickedWindow(),
         CaptureErrorCode::chooserCancelled, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case begins from the standard desktop. Without this, the refusal set by one case
        // would also stop the ones after it.
        FakeDesktop desktop = FakeDesktop::standard();
        c.setUp(desktop);
        fake().setDesktop(desktop);
        Collector collector;
        if (c.refusal) {
            try {
                start(c.filter, collector);
                ADD_FAILURE() << c.what << ": started";
            } catch (const CaptureError& error) {
                EXPECT_EQ(error.code(), *c.refusal) << c.what;
            }
            continue;
        }
        // Declared after the collector, so the stream is destroyed first and does not outlive its
        // handler.
        const auto stream = start(c.filter, collector);
        const std::optional<ScreenFrame> frame = collector.waitFrame();
        ASSERT_TRUE(frame) << c.what;
        EXPECT_EQ(frame->sampleBuffer.imageBuffer()->width(), c.width) << c.what;
        EXPECT_EQ(frame->sampleBuffer.imageBuffer()->height(), c.height) << c.what;
        EXPECT_FALSE(frame->cursor) << c.what << ": the pointer is polled";
    }
}

TEST_F(FakeBackend, ConsecutiveFramesDiffer) {
    Collector collector;
    const auto stream = start(
        ContentFilter::ofDisplay(
            fake().shareableContent(DesktopWindows::included, WindowListing::all).displays.front(),
            {}),
        collector);
    const ScreenFrame first = *collector.waitFrame();
    std::optional<ScreenFrame> second;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // waitFrame does not wait for news once a frame is there, so this polls every 5 ms until the
    // timestamp has moved on. The deadline ends the loop if the backend delivers only one frame.
    while (!second && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        const ScreenFrame latest = *collector.waitFrame();
        if (latest.sampleBuffer.presentationTimeStamp() >
            first.sampleBuffer.presentationTimeStamp()) {
            second = latest;
        }
    }
    ASSERT_TRUE(second);
    const PixelBuffer& a = *first.sampleBuffer.imageBuffer();
    const PixelBuffer& b = *second->sampleBuffer.imageBuffer();
    // Both frames are still held here, so two addresses mean two live buffers. If the backend
    // reused the first one, the pixels would be compared with themselves.
    EXPECT_NE(a.baseAddress(), b.baseAddress()) << "a held frame is never painted over";
    // Compares only the top row, which at 1280 pixels of four bytes is 5120 bytes. Whatever
    // changes from frame to frame has to show in that row.
    EXPECT_NE(std::memcmp(a.row(0), b.row(0), std::size_t(a.width()) * 4), 0);
}

TEST_F(FakeBackend, ThePointerIsPolledOrComesWithTheFrames) {
    // The same position and pressed button are used in both modes. The script ignores the time it
    // is given, so the answers can be compared exactly.
    const PointerState scripted{300, 150, true};
    FakeDesktop desktop = FakeDesktop::standard();
    desktop.pointerScript = [scripted](MediaTime) { return std::optional(scripted); };

    desktop.pointer = CaptureAbilities::Pointer::polling;
    fake().setDesktop(desktop);
    EXPECT_TRUE(fake().abilities().globalButtons);
    EXPECT_EQ(PointerMonitor::create()->read(), scripted);
    EXPECT_EQ(fake().makeButtonMonitor(), nullptr) << "the polled pointer has the button";

    // In this mode the position arrives as the frame's cursor, so a separate pointer monitor is
    // refused, while the button gets a monitor of its own.
    desktop.pointer = CaptureAbilities::Pointer::withFrames;
    fake().setDesktop(desktop);
    EXPECT_TRUE(fake().abilities().globalButtons) << "the button comes beside the frames";
    EXPECT_THROW((void)PointerMonitor::create(), CaptureError);
    const std::unique_ptr<ButtonMonitor> buttons = fake().makeButtonMonitor();
    ASSERT_NE(buttons, nullptr);
    EXPECT_TRUE(buttons->readDown());
    // Swaps the desktop under a monitor that already exists. It must follow the new script, so it
    // cannot keep the state or the script from when it was made.
    FakeDesktop up = desktop;
    up.pointerScript = [](MediaTime) { return std::optional(PointerState{1, 2, false}); };
    fake().setDesktop(up);
    EXPECT_FALSE(buttons->readDown()) << "the script is read at each call";
    // Puts the first script back before the stream starts; otherwise the cursor checked below
    // would be at 1, 2.
    fake().setDesktop(desktop);
    Collector collector;
    const auto stream = start(
        ContentFilter::ofDesktopIndependentWindow(
            fake().shareableContent(DesktopWindows::included, WindowListing::all).windows.front()),
        collector);
    const std::optional<ScreenFrame> frame = collector.waitFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->cursor, (Point{300, 150}));
}

TEST_F(FakeBackend, AnInterruptedConnectionStopsRunningStreamsOnly) {
    const Display display =
        fake().shareableContent(DesktopWindows::included, WindowListing::all).displays.front();
    Collector before;
    const auto running = start(ContentFilter::ofDisplay(display, {}), before);
    ASSERT_TRUE(before.waitFrame());
    fake().interruptConnection();
    EXPECT_EQ(before.waitErrors(), std::vector{CaptureErrorCode::connectionInterrupted});
    EXPECT_FALSE(running->isCapturing());

    // A collector of its own keeps the first stream's error and frames out of the second check.
    // The new stream must run without the desktop being set again, so the interruption is a single
    // event and not a lasting state.
    Collector after;
    const auto restarted = start(ContentFilter::ofDisplay(display, {}), after);
    EXPECT_TRUE(after.waitFrame());
    EXPECT_TRUE(restarted->isCapturing());
}

TEST_F(FakeBackend, AClosedWindowIsReportedInTheInterfaceLanguage) {
    const struct {
        AppLanguage language;
        const char* description;
    } cases[] = {
        {AppLanguage::vi, "Cửa sổ đang quay đã bị đóng."},
        {AppLanguage::en, "The recorded window was closed."},
    };
    for (const auto& c : cases) {
        Lang::shared().setChoice(c.language);
        // The round before closed the front window. Setting the desktop again brings it back, so
        // both languages are tested on the same window.
        fake().setDesktop(FakeDesktop::standard());
        const Window window =
            fake().shareableContent(DesktopWindows::included, WindowListing::all).windows.front();
        Collector collector;
        const auto stream = start(ContentFilter::ofDesktopIndependentWindow(window), collector);
        ASSERT_TRUE(collector.waitFrame());
        fake().closeWindow(window.windowID);
        EXPECT_EQ(collector.waitErrors(), std::vector{CaptureErrorCode::noCaptureSource});
        // Comparing the whole list checks the text and also that the closing was reported once.
        EXPECT_EQ(collector.descriptions(), std::vector<std::string>{c.description});
    }
    Lang::shared().setChoice(AppLanguage::system);
}

// Stands outside the fixture because it goes through installBackends and not a ScopedBackend. The
// last call replaces the fake again, so later tests do not find it installed.
TEST(FakeBackendRegistry, IsChosenByNameAndPairsWithTheSoundServer) {
    const InstalledBackends installed = installBackends({"fake", "", "", ""});
    EXPECT_EQ(installed.screen, "fake");
    EXPECT_EQ(installed.sound, "pulse");
    EXPECT_STREQ(ScreenCaptureBackend::shared().name(), "fake");
    installBackends();
}

} // namespace
} // namespace zin
