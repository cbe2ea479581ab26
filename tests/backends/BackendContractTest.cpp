// SPDX-License-Identifier: GPL-3.0-or-later
// What every screen backend promises the recorder, checked against each backend this
// machine can run: the fake one always, X11 inside the virtual desktop.
#include "backends/fake/FakeScreenCaptureBackend.h"
#include "backends/x11/X11ScreenCaptureBackend.h"
#include "base/DispatchQueue.h"
#include "capture/source/Stream.h"
#include "support/ScopedBackend.h"

#include "capture/TestDesktop.h"
#include "support/StreamHandlers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zin {
namespace {

using namespace std::chrono_literals;

// One backend under test with a way to open and close windows on its desktop.
class Harness {
public:
    virtual ~Harness() = default;
    // Both harnesses hand out a function-local static, so the backend outlives the harness and is
    // shared by the tests that run in one process. State left in it carries over unless the
    // harness resets it.
    virtual ScreenCaptureBackend& backend() = 0;
    // A new on-screen window of `width` x `height`, as the backend lists it.
    virtual Window openWindow(int width, int height) = 0;
    virtual void closeWindow(const Window& window) = 0;
};

// Changes the desktop by value: it reads a copy, edits it and hands the whole of it back through
// setDesktop. Its constructor puts the standard desktop in place, which drops windows that an
// earlier test added to the shared backend.
class FakeHarness final : public Harness {
public:
    FakeHarness() { fake().setDesktop(FakeDesktop::standard()); }
    ScreenCaptureBackend& backend() { return fake(); }
    Window openWindow(int width, int height) {
        FakeDesktop desktop = fake().desktop();
        // The front window serves as a template for the fields this method does not set, so the
        // desktop must list at least one window. The copy then gets its own ID, 500 for the first
        // window of a harness and 501 for the next, and goes in at the front of the list.
        Window w = desktop.windows.front();
        w.windowID = m_nextID++;
        w.frame = {40, 30, double(width), double(height)};
        desktop.windows.insert(desktop.windows.begin(), w);
        fake().setDesktop(desktop);
        return w;
    }
    void closeWindow(const Window& window) { fake().closeWindow(window.windowID); }

private:
    static FakeScreenCaptureBackend& fake() {
        static FakeScreenCaptureBackend backend;
        return backend;
    }
    std::uint32_t m_nextID = 500;
};

class X11Harness final : public Harness {
public:
    ScreenCaptureBackend& backend() {
        static X11ScreenCaptureBackend backend;
        return backend;
    }
    // Opening the window and seeing it listed are separate steps, so this polls the listing until
    // the new ID shows up and returns the backend's own description of it. If the wait runs out,
    // the test is marked as failed and a default Window comes back; an ASSERT cannot be used here
    // because the method returns a value.
    Window openWindow(int width, int height) {
        const xcb_window_t id = m_desktop.open(test::windowAt(120, 90, 0x3366cc, width, height));
        Window listed;
        EXPECT_TRUE(test::waitFor([&] {
            for (const Window& w :
                 backend()
                     .shareableContent(DesktopWindows::included, WindowListing::onScreenOnly)
                     .windows) {
                if (w.windowID == id) {
                    listed = w;
                    return true;
                }
            }
            return false;
        })) << "window "
            << id << " is not listed";
        return listed;
    }
    void closeWindow(const Window& window) { m_desktop.close(window.windowID); }

private:
    test::TestDesktop m_desktop;
};

struct BackendCase {
    // Becomes the last part of the test's name, so it has to be unique among the cases and made of
    // characters that GoogleTest accepts there.
    std::string name;
    // A factory rather than a harness, because the list of cases is built before the tests run.
    // Each test makes its own harness in SetUp.
    std::function<std::unique_ptr<Harness>()> make;
};

// The backends this run can drive: X11 only where a display is named.
std::vector<BackendCase> backendsHere() {
    std::vector<BackendCase> cases{{"fake", [] { return std::make_unique<FakeHarness>(); }}};
    if (test::haveDesktop()) {
        cases.push_back({"x11", [] { return std::make_unique<X11Harness>(); }});
    }
    return cases;
}

// Takes a stream's frames and stop (test::watchStream): counts frames, keeps the last one and the
// errors.
class Recorder {
public:
    void didOutputScreenFrame(Stream&, const ScreenFrame& frame) {
        std::lock_guard lock(m_mutex);
        ++m_frames;
        m_last = frame;
        m_changed.notify_all();
    }
    void didStopWithError(Stream& stream, const CaptureError& error) {
        std::lock_guard lock(m_mutex);
        m_errors.push_back(error.code());
        // Asked inside the callback, not afterwards, to record whether the stream already counted
        // as stopped at the moment its handler was told.
        m_capturingWhenTold = stream.isCapturing();
        m_changed.notify_all();
    }
    // Waits (5 s at most) until more than `count` frames came; true when they did.
    bool waitForMoreFramesThan(int count) {
        // The comparison is strict: a count of 0 waits for the first frame, and a count of 7 waits
        // for the eighth. The predicate is checked before sleeping, so a frame that came before
        // the call is not missed.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_frames > count; });
    }
    bool waitForError() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return !m_errors.empty(); });
    }
    int frames() {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // Hands out a copy made under the lock, so the caller can go on using it while newer frames
    // replace m_last. It is empty until the first frame.
    std::optional<ScreenFrame> last() {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    std::vector<CaptureErrorCode> errors() {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    bool capturingWhenTold() {
        std::lock_guard lock(m_mutex);
        return m_capturingWhenTold;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frames = 0;
    std::optional<ScreenFrame> m_last;
    std::vector<CaptureErrorCode> m_errors;
    // Starts as true so that a test expecting false cannot pass unless the error callback really
    // ran.
    bool m_capturingWhenTold = true;
};

StreamConfiguration configuration(int width, int height) {
    StreamConfiguration c;
    c.width = width;
    c.height = height;
    c.minimumFrameInterval = MediaTime::make(1, 30);
    c.queueDepth = 4;
    return c;
}

class BackendContract : public ::testing::TestWithParam<BackendCase> {
protected:
    // The harness has to come first, since the ScopedBackend is built from its backend. TearDown
    // goes the other way round, so the ScopedBackend is gone before the harness is.
    void SetUp() {
        m_harness = GetParam().make();
        m_installed.emplace(m_harness->backend());
    }
    void TearDown() {
        m_installed.reset();
        m_harness.reset();
    }
    // Takes no backend argument and asks through the free function, so it depends on SetUp having
    // installed one. That backend must list at least one display.
    Display mainDisplay() {
        return getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly)
            .displays.front();
    }

    std::unique_ptr<Harness> m_harness;
    std::optional<test::ScopedBackend> m_installed;
    // Belongs to the fixture, so it outlives the streams and recorders, which are locals of the
    // test bodies.
    DispatchQueue m_queue{"zin.plio.frames"};
};

TEST_P(BackendContract, DeliversOpaqueFramesOfTheConfiguredSize) {
    struct Case {
        const char* what;
        int width, height;
    };
    // The display shrunk with its own aspect, and squeezed to another one.
    for (const Case c : {Case{"half size", 640, 360}, Case{"other aspect", 320, 320}}) {
        // Declared before the stream on purpose: locals are destroyed in reverse order, so the
        // stream goes first and its handler is still alive until then.
        Recorder recorder;
        Stream stream(ContentFilter::ofDisplay(mainDisplay(), {}),
                      configuration(c.width, c.height));
        test::watchStream(stream, m_queue, recorder);
        stream.startCapture();
        EXPECT_TRUE(stream.isCapturing()) << c.what;
        ASSERT_TRUE(recorder.waitForMoreFramesThan(0)) << c.what;
        const ScreenFrame frame = *recorder.last();
        stream.stopCapture();
        EXPECT_EQ(frame.status, FrameStatus::complete) << c.what;
        const std::shared_ptr<PixelBuffer> image = frame.sampleBuffer.imageBuffer();
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->width(), c.width) << c.what;
        EXPECT_EQ(image->height(), c.height) << c.what;
        // Looks at the last byte of the bottom right pixel, with four bytes to a pixel and alpha
        // in the fourth. For 640 x 360 that is byte 4 * 639 + 3 = 2559 of row 359. The far corner
        // would show a picture that does not fill the whole buffer.
        EXPECT_EQ(image->row(c.height - 1)[4 * (c.width - 1) + 3], 0xFF) << c.what << ": opaque";
        EXPECT_TRUE(frame.sampleBuffer.presentationTimeStamp().isValid()) << c.what;
        EXPECT_TRUE(recorder.errors().empty()) << c.what;
    }
}

TEST_P(BackendContract, NothingArrivesAfterStopAndTheStreamStartsAgain) {
    const Window window = m_harness->openWindow(320, 240);
    Recorder recorder;
    Stream stream(ContentFilter::ofDesktopIndependentWindow(window), configuration(320, 240));
    test::watchStream(stream, m_queue, recorder);
    stream.startCapture();
    ASSERT_TRUE(recorder.waitForMoreFramesThan(0));
    stream.stopCapture();
    EXPECT_FALSE(stream.isCapturing());
    // Counted only after stopCapture has returned, so frames delivered while it was stopping are
    // allowed. At a frame interval of 1/30 s, the 200 ms that follow leave room for about six more
    // if the stream were still running.
    const int atStop = recorder.frames();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder.frames(), atStop);

    stream.startCapture();
    // Nothing in this test repaints the window between stop and start, so the frame must come from
    // the restart itself and not from a change on the screen.
    EXPECT_TRUE(recorder.waitForMoreFramesThan(atStop))
        << "a restarted stream delivers the current picture at once";
    stream.stopCapture();
    EXPECT_TRUE(recorder.errors().empty());
}

TEST_P(BackendContract, AWindowStreamStopsByItselfOnceWhenTheWindowCloses) {
    const Window window = m_harness->openWindow(320, 240);
    Recorder recorder;
    Stream stream(ContentFilter::ofDesktopIndependentWindow(window), configuration(320, 240));
    test::watchStream(stream, m_queue, recorder);
    stream.startCapture();
    ASSERT_TRUE(recorder.waitForMoreFramesThan(0));
    // From here the test makes no call on the stream until the error has come, so the stop has to
    // start on the backend's side.
    m_harness->closeWindow(window);
    ASSERT_TRUE(recorder.waitForError());
    EXPECT_EQ(recorder.errors(), std::vector{CaptureErrorCode::noCaptureSource});
    EXPECT_FALSE(recorder.capturingWhenTold());
    EXPECT_FALSE(stream.isCapturing());
    // Stopping a stream that has already stopped by itself must be accepted, and must not report a
    // second error.
    stream.stopCapture();
    EXPECT_EQ(recorder.errors().size(), 1u);
}

TEST_P(BackendContract, RefusesToStartOnAClosedWindowAndCallsNothing) {
    const Window window = m_harness->openWindow(320, 240);
    m_harness->closeWindow(window);
    // The backend may take a moment to learn of the close; until then it lists it.
    ASSERT_TRUE(test::waitFor([&] { return !currentWindowFrame(window.windowID); }));
    Recorder recorder;
    Stream stream(ContentFilter::ofDesktopIndependentWindow(window), configuration(320, 240));
    test::watchStream(stream, m_queue, recorder);
    // Uses try and catch instead of EXPECT_THROW because the error's code matters as well as its
    // type.
    try {
        stream.startCapture();
        ADD_FAILURE() << "a closed window was captured";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.code(), CaptureErrorCode::noCaptureSource);
    }
    EXPECT_FALSE(stream.isCapturing());
    // The pause gives a stray callback time to be queued, and the empty block then goes through
    // the same queue behind it. Only after that are the counts read.
    std::this_thread::sleep_for(100ms);
    m_queue.sync([] {});
    EXPECT_EQ(recorder.frames(), 0);
    EXPECT_TRUE(recorder.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendContract, ::testing::ValuesIn(backendsHere()),
                         [](const ::testing::TestParamInfo<BackendCase>& info) {
                             // Gives names that end in the backend, such as
                             // Backends/BackendContract.<test>/fake, so that one backend can be
                             // picked with a test filter.
                             return info.param.name;
                         });

} // namespace
} // namespace zin
