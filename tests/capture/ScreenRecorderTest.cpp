// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/ScreenRecorder.h"

#include "base/HostClock.h"
#include "capture/source/CaptureError.h"
#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"
#include "recording/PlioFolders.h"

#include "ScreenRecorderTestSupport.h"
#include "TestDesktop.h"
#include "recording/RecordingFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace zin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// HOME (and with it the Movies folder) of this test binary is a private temporary
// folder, so recordings never land in the real user's videos.
class PrivateHome : public ::testing::Environment {
public:
    PrivateHome() {
        std::string pattern = (fs::temp_directory_path() / "zin-capture-home-XXXXXX").string();
        m_home = ::mkdtemp(pattern.data());
        ::setenv("HOME", m_home.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

private:
    fs::path m_home;
};
[[maybe_unused]] ::testing::Environment* const g_home =
    ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Calls `f` and returns the message of the PlioError it throws ("" when it throws
// nothing; any other exception fails the test).
std::string plioErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const PlioError& e) {
        return e.message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        return "unexpected";
    }
    return "";
}

TEST(ScreenRecorder, PixelSizeAndBitRateRules) {
    struct SizeCase {
        Size points;
        double scale;
        std::optional<Size> pixels;
    };
    const SizeCase sizes[] = {
        {{1440, 900}, 2, Size{2880, 1800}},
        {{2560, 1440}, 2, Size{3840, 2160}}, // scale lowered to 1.5
        {{3440, 1440}, 2, Size{3840, 1606}},
        {{5120, 2880}, 1, Size{3840, 2160}},
        {{1920, 1080}, 1, Size{1920, 1080}},
        {{401, 303}, 1, Size{400, 302}},
        {{30, 200}, 2, std::nullopt}, // 60 x 400
        {{32, 200}, 2, Size{64, 400}},
        {{30, 200}, 1, std::nullopt},
        {{200, 63}, 1, std::nullopt},
    };
    for (const SizeCase& c : sizes) {
        EXPECT_EQ(ScreenRecorder::pixelSize(c.points, c.scale), c.pixels)
            << c.points.width << " x " << c.points.height << " at " << c.scale;
    }

    struct RateCase {
        int width, height;
        std::int64_t bitsPerSecond;
    };
    const RateCase rates[] = {
        {2880, 1800, 6'998'400},    {1920, 1080, 4'000'000}, // the floor
        {3840, 2160, 11'197'440},   {3840, 1606, 8'325'504},
        {16384, 16384, 40'000'000}, // the ceiling
        {64, 64, 4'000'000},
    };
    for (const RateCase& c : rates) {
        EXPECT_EQ(ScreenRecorder::averageBitRate(c.width, c.height), c.bitsPerSecond)
            << c.width << " x " << c.height;
    }
}

TEST(ScreenRecorder, StillScreenGivesASteadyThirtyFramesASecond) {
    REQUIRE_DESKTOP();
    ScreenRecorder recorder;
    const fs::path folder = test::freshFolder();
    recorder.start(test::mainDisplay(), folder, {}, false, false);
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    const MediaTime origin = *recorder.originHostTime();
    std::this_thread::sleep_for(2s);
    const PlioRecording recording = recorder.stop();
    const double stopReturned = (hostTimeNow() - origin).seconds();
    EXPECT_FALSE(recorder.isRecording());

    EXPECT_EQ(recording.folder, folder);
    EXPECT_EQ(recording.size, (Size{1920, 1080}));
    EXPECT_EQ(recording.track.width, 1920);
    EXPECT_EQ(recording.track.height, 1080);
    EXPECT_EQ(recording.track.version, 1);
    EXPECT_FALSE(recording.track.audio.has_value());
    EXPECT_TRUE(recording.audioTracks.empty());
    // The track runs from the first frame to the moment of stop: at least the 2 s slept,
    // at most until stop() returned (however slowly a loaded machine got there).
    EXPECT_GE(recording.track.duration, 2.0);
    EXPECT_LE(recording.track.duration, stopReturned + 0.001);
    // The movie ends at the moment of stop, within about a frame of the track.
    EXPECT_NEAR(recording.duration, recording.track.duration, 0.1);

    const std::vector<double> times = test::videoPacketTimes(recording.videoURL);
    ASSERT_FALSE(times.empty());
    EXPECT_DOUBLE_EQ(times.front(), 0.0);
    // About 30 frames a second: none much sooner than the pace, and no hole of three frames
    // or more, so the count lies between 2/3 and all of duration x 30.
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i] - times[i - 1], 1.0 / 30 - 0.012) << "frame " << i;
        EXPECT_LT(times[i] - times[i - 1], 0.1) << "frame " << i;
    }
    EXPECT_LE(double(times.size()), recording.track.duration * 30 + 1);
    EXPECT_GE(double(times.size()), recording.track.duration * 20);
    const ScreenRecorder::Statistics counts = recorder.statistics();
    EXPECT_GE(counts.written, 1);
    EXPECT_EQ(counts.written + counts.repeated, std::int64_t(times.size()));

    // Time zero stays readable after the stop, until the next start.
    EXPECT_TRUE(recorder.originHostTime().has_value());
    ASSERT_FALSE(recording.track.samples.empty());
    EXPECT_GE(recording.track.samples.front().t, 0.0);
    EXPECT_LT(recording.track.samples.front().t, 0.2);
}

TEST(ScreenRecorder, PointerMovesAndClicksAppearInTheTrack) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    desktop.movePointer(480, 270);
    ScreenRecorder recorder;
    recorder.start(test::mainDisplay(), test::freshFolder(), {}, false, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    const MediaTime origin = *recorder.originHostTime();
    const auto sinceOrigin = [&] { return (hostTimeNow() - origin).seconds(); };

    std::this_thread::sleep_for(300ms);
    desktop.movePointer(1440, 810);
    std::this_thread::sleep_for(200ms);
    // Press and release within one request burst: held for far less than 5 ms.
    const double quickBefore = sinceOrigin();
    desktop.click(1);
    const double quickAfter = sinceOrigin();
    std::this_thread::sleep_for(300ms);
    const double holdBefore = sinceOrigin();
    desktop.button(1, true);
    desktop.sync();
    std::this_thread::sleep_for(150ms);
    desktop.button(1, false);
    desktop.sync();
    const double holdAfter = sinceOrigin();
    std::this_thread::sleep_for(200ms);
    const PlioRecording recording = recorder.stop();

    const std::vector<CursorSample>& samples = recording.track.samples;
    ASSERT_GT(samples.size(), 50u);
    const auto sampleAt = [&](double t) {
        return *std::min_element(samples.begin(), samples.end(), [&](const auto& a, const auto& b) {
            return std::abs(a.t - t) < std::abs(b.t - t);
        });
    };
    const CursorSample early = sampleAt(0.15);
    EXPECT_DOUBLE_EQ(early.x, 0.25);
    EXPECT_DOUBLE_EQ(early.y, 0.25);
    const CursorSample late = samples.back();
    EXPECT_DOUBLE_EQ(late.x, 0.75);
    EXPECT_DOUBLE_EQ(late.y, 0.75);

    const std::vector<double> clicks = recording.track.clickTimes();
    ASSERT_EQ(clicks.size(), 2u);
    // A sample at most one tick (16 ms, plus scheduling slack) after the press.
    EXPECT_GE(clicks[0], quickBefore - 0.001);
    EXPECT_LE(clicks[0], quickAfter + 0.05);
    EXPECT_GE(clicks[1], holdBefore - 0.001);
    EXPECT_LE(clicks[1], holdBefore + 0.05);
    // The held press spans several samples and ends after the release.
    const auto held = std::count_if(samples.begin(), samples.end(), [&](const CursorSample& s) {
        return s.down && s.t >= holdBefore - 0.001 && s.t <= holdAfter + 0.05;
    });
    EXPECT_GE(held, 5);
    EXPECT_FALSE(samples.back().down);
}

TEST(ScreenRecorder, WindowRecordingFollowsTheWindowsBounds) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t id = desktop.open(test::windowAt(300, 200, 0x3366cc, 400, 300));
    const std::optional<Window> window = test::listedWindow(id);
    ASSERT_TRUE(window.has_value());
    const ScreenRect frame = window->frame;
    const double midX = frame.minX() + frame.width / 2;
    const double midY = frame.minY() + frame.height / 2;
    desktop.movePointer(int(midX), int(midY));

    ScreenRecorder recorder;
    recorder.start(*window, test::freshFolder(), {}, false, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    const MediaTime origin = *recorder.originHostTime();
    const auto sinceOrigin = [&] { return (hostTimeNow() - origin).seconds(); };
    std::this_thread::sleep_for(400ms);

    // The window moves about 200 px right under a still pointer (the window manager
    // places it by its own rules), then the pointer follows.
    desktop.configure(id, int(frame.x) + 200, int(frame.y), 400, 300);
    ASSERT_TRUE(test::waitFor([&] { return desktop.outerFrame(id).x >= frame.x + 150; }));
    const double moved = sinceOrigin();
    const ScreenRect movedFrame = desktop.outerFrame(id);
    const double dx = movedFrame.x - frame.x;
    const double dy = movedFrame.y - frame.y;
    std::this_thread::sleep_for(400ms);
    desktop.movePointer(int(midX + dx), int(midY + dy));
    const double followed = sinceOrigin();
    std::this_thread::sleep_for(400ms);
    const PlioRecording recording = recorder.stop();

    // The movie keeps the window's size; every sample is measured against the window
    // where it is at that moment.
    EXPECT_EQ(recording.track.width, int(frame.width) / 2 * 2);
    EXPECT_EQ(recording.track.height, int(frame.height) / 2 * 2);
    EXPECT_EQ(recording.size,
              (Size{double(recording.track.width), double(recording.track.height)}));
    const double centreX = (int(midX) - frame.x) / frame.width;
    const double centreY = (int(midY) - frame.y) / frame.height;
    int before = 0, during = 0, after = 0;
    for (const CursorSample& s : recording.track.samples) {
        if (s.t < moved - 0.1) {
            before += 1;
            EXPECT_NEAR(s.x, centreX, 1e-9) << "t " << s.t;
            EXPECT_NEAR(s.y, centreY, 1e-9) << "t " << s.t;
        } else if (s.t > moved + 0.05 && s.t < followed - 0.02) {
            during += 1;
            EXPECT_NEAR(s.x, centreX - dx / frame.width, 1e-9) << "t " << s.t;
            EXPECT_NEAR(s.y, centreY - dy / frame.height, 1e-9) << "t " << s.t;
        } else if (s.t > followed + 0.05) {
            after += 1;
            EXPECT_NEAR(s.x, centreX, 1e-9) << "t " << s.t;
            EXPECT_NEAR(s.y, centreY, 1e-9) << "t " << s.t;
        }
    }
    EXPECT_GE(before, 10);
    EXPECT_GE(during, 10);
    EXPECT_GE(after, 10);
}

TEST(ScreenRecorder, AStreamThatStopsByItselfIsReportedAndTheRecordingStillStops) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t id = desktop.open(test::windowAt(600, 400, 0xaa00aa, 320, 240));
    const std::optional<Window> window = test::listedWindow(id);
    ASSERT_TRUE(window.has_value());

    std::mutex mutex;
    std::vector<std::exception_ptr> errors;
    ScreenRecorder recorder;
    recorder.setOnError([&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        errors.push_back(error);
    });
    recorder.start(*window, test::freshFolder(), {}, false, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    std::this_thread::sleep_for(300ms);
    desktop.close(id);
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard lock(mutex);
        return !errors.empty();
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(errors.size(), 1u);
        try {
            std::rethrow_exception(errors.front());
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.code(), CaptureErrorCode::noCaptureSource);
        } catch (...) {
            ADD_FAILURE() << "not a CaptureError";
        }
    }
    // The owner decides: until it stops, the recording counts as running, and the stop
    // still finishes what was recorded.
    EXPECT_TRUE(recorder.isRecording());
    const PlioRecording recording = recorder.stop();
    EXPECT_GT(recording.duration, 0.25);
    EXPECT_FALSE(recorder.isRecording());
}

TEST(ScreenRecorder, StopWithoutFramesOrWithoutRecordingFails) {
    REQUIRE_DESKTOP();
    const std::string notRunning = L("Chưa có bản quay nào đang chạy.");
    const std::string noFrames =
        L("Chưa nhận được khung hình nào. Hãy kiểm tra quyền Quay màn hình của ZinPlio.");
    ScreenRecorder recorder;
    EXPECT_EQ(plioErrorOf([&] { recorder.stop(); }), notRunning);

    // A window that was never shown gives the stream no picture at all.
    test::TestDesktop desktop;
    xcb_connection_t* c = desktop.connection();
    const xcb_window_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id,
                      xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 100, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    desktop.sync();
    Window hidden;
    hidden.windowID = id;
    hidden.frame = {100, 100, 300, 200};

    const fs::path folder = test::freshFolder();
    recorder.start(hidden, folder, {}, false, false);
    EXPECT_TRUE(recorder.isRecording());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(plioErrorOf([&] { recorder.stop(); }), noFrames);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.originHostTime().has_value());
    EXPECT_FALSE(fs::exists(folder / "track.json"));
    EXPECT_EQ(plioErrorOf([&] { recorder.stop(); }), notRunning);

    // The recorder is idle again: a recording after the failure works, and a second
    // stop after a good one reports that nothing runs.
    recorder.start(test::mainDisplay(), test::freshFolder(), {}, false, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_NO_THROW(recorder.stop());
    EXPECT_EQ(plioErrorOf([&] { recorder.stop(); }), notRunning);
}

TEST(ScreenRecorder, RefusedStartsLeaveNothingRunningAndNothingOverwritten) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t narrow = desktop.open(test::windowAt(500, 300, 0xcc0000, 30, 200));
    const std::optional<Window> narrowWindow = test::listedWindow(narrow);
    ASSERT_TRUE(narrowWindow.has_value());
    ASSERT_LT(narrowWindow->frame.width, 64);

    struct Case {
        const char* what;
        ScreenRecorder::Target target;
        bool systemAudio, microphone;
        std::string message;
    };
    const Case cases[] = {
        {"30 x 200 window", *narrowWindow, false, false, L("Vùng quay quá nhỏ.")},
        {"30 x 200 window with sound", *narrowWindow, true, true, L("Vùng quay quá nhỏ.")},
    };
    ScreenRecorder recorder;
    for (const Case& c : cases) {
        const fs::path folder = test::freshFolder();
        EXPECT_EQ(
            plioErrorOf([&] { recorder.start(c.target, folder, {}, c.systemAudio, c.microphone); }),
            c.message)
            << c.what;
        EXPECT_FALSE(recorder.isRecording()) << c.what;
        EXPECT_TRUE(fs::is_empty(folder)) << c.what;
    }

    // A folder that already holds a movie (another recording of the same second) is
    // refused, and the movie there is left exactly as it was.
    const fs::path taken = test::freshFolder();
    const std::string earlier = "an earlier recording's movie";
    std::ofstream(taken / "video.mov") << earlier;
    EXPECT_THROW(recorder.start(test::mainDisplay(), taken, {}, false, false), MediaError);
    EXPECT_FALSE(recorder.isRecording());
    std::ifstream in(taken / "video.mov");
    const std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, earlier);

    // Without its journal a recording could not survive a crash, and the folder could
    // not be told from a dead recorder's: a folder that cannot take one (here, one that
    // holds another's) is refused before the movie is made.
    const fs::path journaled = test::freshFolder();
    std::ofstream(RecordingFolder::journal(journaled)) << earlier;
    EXPECT_THROW(recorder.start(test::mainDisplay(), journaled, {}, false, false),
                 std::filesystem::filesystem_error);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(fs::exists(journaled / "video.mov"));
    std::ifstream journalIn(RecordingFolder::journal(journaled));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(journalIn)), {}), earlier);
}

} // namespace
} // namespace zin
