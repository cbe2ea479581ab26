// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder on the made-up desktop: where the pointer comes from follows the
// backend's abilities, and a window that closes ends its stream as on X11.
#include "capture/ScreenRecorder.h"

#include "backends/fake/FakeScreenCaptureBackend.h"
#include "base/HostClock.h"
#include "capture/source/CaptureError.h"
#include "support/ScopedBackend.h"

#include "ScreenRecorderTestSupport.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace zin {
namespace {

using namespace std::chrono_literals;

// Drives the real ScreenRecorder against a scripted desktop and compares the recording that stop()
// returns with what the script did. One backend object, made on first use, lives as long as the
// process and is shared by the tests, so each test sets its own FakeDesktop and installs the
// backend through ScopedBackend before it starts a recorder. Once a start succeeds, a test waits
// for originHostTime to have a value, so that its sleeps count recorded time, and only then moves
// the pointer, closes the window or stops.
FakeScreenCaptureBackend& fake() {
    static FakeScreenCaptureBackend backend;
    return backend;
}

// The scripted pointer: what the test says now.
struct ScriptedPointer {
    // The test writes the state while the recorder is running, and the script lambda takes the
    // same lock to read it, so a position and its button state are never seen half changed.
    std::mutex mutex;
    PointerState state;
    void set(PointerState s) {
        std::lock_guard lock(mutex);
        state = s;
    }
};

TEST(FakeBackendRecording, TheTrackFollowsThePointerWhetherPolledOrReportedWithFrames) {
    for (const CaptureAbilities::Pointer mode :
         {CaptureAbilities::Pointer::polling, CaptureAbilities::Pointer::withFrames}) {
        const bool polled = mode == CaptureAbilities::Pointer::polling;
        SCOPED_TRACE(polled ? "polled" : "with frames");
        auto pointer = std::make_shared<ScriptedPointer>();
        // The expected track values are fractions of the display: 320 and 180 must come out as
        // 0.25, 960 and 540 as 0.75, which fits a display of 1280 by 720.
        pointer->set({320, 180, false});
        FakeDesktop desktop = FakeDesktop::standard();
        desktop.pointer = mode;
        // The lambda shares ownership of the pointer state, because the static backend can still
        // hold this script after the loop pass that made it has ended.
        desktop.pointerScript = [pointer](MediaTime) {
            std::lock_guard lock(pointer->mutex);
            return std::optional(pointer->state);
        };
        fake().setDesktop(desktop);
        test::ScopedBackend installed(fake());

        ScreenRecorder recorder;
        recorder.start(test::mainDisplay(), test::freshFolder(), {}, false, false);
        ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
        std::this_thread::sleep_for(300ms);
        // Read before the pointer is moved, so a sample with a smaller time was surely taken at
        // the old position.
        const double movedBefore = (hostTimeNow() - *recorder.originHostTime()).seconds();
        pointer->set({960, 540, true});
        std::this_thread::sleep_for(300ms);
        const PlioRecording recording = recorder.stop();

        const std::vector<CursorSample>& samples = recording.track.samples;
        ASSERT_GT(samples.size(), 20u);
        // Samples of the first tenth of a second are skipped; the one found must also lie before
        // the move, or it could not stand for the old position.
        const auto early = std::find_if(samples.begin(), samples.end(),
                                        [](const CursorSample& s) { return s.t >= 0.1; });
        ASSERT_NE(early, samples.end());
        ASSERT_LT(early->t, movedBefore);
        EXPECT_DOUBLE_EQ(early->x, 0.25);
        EXPECT_DOUBLE_EQ(early->y, 0.25);
        EXPECT_DOUBLE_EQ(samples.back().x, 0.75);
        EXPECT_DOUBLE_EQ(samples.back().y, 0.75);
        // With the frames, the press comes through the backend's button monitor.
        EXPECT_FALSE(early->down);
        EXPECT_TRUE(samples.back().down);
    }
}

TEST(FakeBackendRecording, AClosedWindowIsReportedAndTheRecordingStillStops) {
    fake().setDesktop(FakeDesktop::standard());
    test::ScopedBackend installed(fake());
    const Window window = fake().desktop().windows.front();

    // The mutex and the list are declared before the recorder, so they are destroyed after it and
    // the error callback never outlives what it captures.
    std::mutex mutex;
    std::vector<std::exception_ptr> errors;
    ScreenRecorder recorder;
    recorder.setOnError([&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        errors.push_back(error);
    });
    recorder.start(window, test::freshFolder(), {}, false, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    std::this_thread::sleep_for(300ms);
    fake().closeWindow(window.windowID);
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard lock(mutex);
        return !errors.empty();
    }));
    {
        std::lock_guard lock(mutex);
        // Closing the window must be reported once, not again for each frame that fails to come.
        ASSERT_EQ(errors.size(), 1u);
        try {
            std::rethrow_exception(errors.front());
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.code(), CaptureErrorCode::noCaptureSource);
        } catch (...) {
            ADD_FAILURE() << "not a CaptureError";
        }
    }
    // The error alone does not end the recording: the recorder stays in its recording state until
    // the owner calls stop(), which still returns what was captured.
    EXPECT_TRUE(recorder.isRecording());
    const PlioRecording recording = recorder.stop();
    // The window stayed open for at least 300 ms after time zero, so 0.25 s leaves some slack.
    EXPECT_GT(recording.duration, 0.25);
    EXPECT_FALSE(recording.track.samples.empty());
}

TEST(FakeBackendRecording, TheSystemChooserPicksTheWindowOrTheStartIsDeclined) {
    FakeDesktop desktop = FakeDesktop::standard();
    // No choice is scripted yet, so the first start must throw chooserCancelled.
    desktop.listsWindows = false;
    fake().setDesktop(desktop);
    test::ScopedBackend installed(fake());
    ScreenRecorder recorder;
    try {
        recorder.start(ScreenRecorder::SystemPickedWindow{}, test::freshFolder(), {}, false, false);
        ADD_FAILURE() << "started without a pick";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureErrorCode::chooserCancelled);
    }
    // A declined start leaves the recorder idle, which lets the same object be started again
    // below.
    EXPECT_FALSE(recorder.isRecording());

    desktop.systemChoice = 102;
    fake().setDesktop(desktop);
    recorder.start(ScreenRecorder::SystemPickedWindow{}, test::freshFolder(), {}, false, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    std::this_thread::sleep_for(200ms);
    const PlioRecording recording = recorder.stop();
    EXPECT_GT(recording.duration, 0.1);
    // The chooser's answer comes before the movie is made: the picked window's size.
    EXPECT_EQ(recording.size, (Size{480, 320}));
}

} // namespace
} // namespace zin
