// SPDX-License-Identifier: GPL-3.0-or-later
// The recording state machine, driven through its entry points with fake services.
#include "FakeServices.h"

#include "app/PlioApp.h"
#include "base/UserDefaults.h"
#include "capture/MicrophoneAccessError.h"
#include "capture/source/CaptureError.h"
#include "i18n/L.h"
#include "recording/PlioError.h"

#include <QDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zin {
namespace {

using namespace std::chrono_literals;
using test::FakeWorld;
using Phase = PlioApp::Phase;

// Runs PlioApp against a FakeWorld and checks the phase, titles, alerts and recorder calls that
// follow each action. A test usually arranges the world, calls launch(), starts a recording,
// waits, and reads the world's records. The waits go through QTest, which keeps the Qt event loop
// running; a plain sleep on this thread would hold back the timers and queued calls that move the
// controller on. Two parameterised suites run one body over several failing steps and over
// recorder calls still under way at termination. The short countdown step keeps the runs quick.
constexpr auto step = 25ms;

// Owns one controller at a time. Calling launch() again replaces the controller but keeps the
// defaults and the world, which is how a test plays a later launch of the program.
class PlioAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test processes running side by side, and the counter separates
        // tests within one process: the first folder ends in -1, the next in -2.
        static int serial = 0;
        m_dir = std::filesystem::temp_directory_path() /
                ("plio-app-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(m_dir);
        defaults = std::make_unique<UserDefaults>(m_dir / "defaults.json");
        world = std::make_shared<FakeWorld>(m_dir);
    }
    void TearDown() override {
        // The controller goes first, while the defaults and the folder it was given still exist.
        app.reset();
        // With an error_code, remove_all reports a failure here instead of throwing, so a folder
        // that cannot be removed does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Calls services() afresh, so the optional services follow the world's present fields. The new
    // controller is built before the old one is destroyed, because make_unique runs before the
    // assignment; a test that needs the old one gone first calls app.reset().
    PlioApp& launch() {
        app = std::make_unique<PlioApp>(world->services(step), *defaults);
        app->launch();
        return *app;
    }

    // Waits until the countdown has run out and the start has ended either way.
    bool waitUntilSettled() {
        // Both conditions are needed: a cancelled countdown is idle while its start still runs on
        // a worker, and during the early counts no start is under way yet. A true result says
        // nothing about success, so callers check the phase or the alerts next.
        return QTest::qWaitFor(
            [&] { return app->phase() != Phase::countdown && !app->isStarting(); }, 5000);
    }

    // Has to be called when idle with no start under way, as the action is ignored during a start.
    // It returns false when no recording runs within five seconds, for instance after a failure
    // alert.
    bool startRecording() {
        app->startDisplayAction();
        return QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000);
    }

    // Checks the pieces of state that a failure must put back together: phase, start flag, ticker
    // and title. An empty button title goes with the app's name as the tool tip.
    void expectIdleAfterFailure() {
        EXPECT_EQ(app->phase(), Phase::idle);
        EXPECT_FALSE(app->isStarting());
        EXPECT_FALSE(app->isTicking());
        EXPECT_EQ(app->buttonTitle(), QString());
        EXPECT_EQ(app->statusItem()->toolTip(), QStringLiteral("ZinPlio"));
    }

    std::filesystem::path m_dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeWorld> world;
    // Declared last, so it is also destroyed before the defaults and the world if TearDown has not
    // reset it.
    std::unique_ptr<PlioApp> app;
};

TEST_F(PlioAppTest, LaunchRegistersTheHotKeyStartsUpdatesAndShowsTheIdleSymbol) {
    launch();
    // The fake hands back a null registration, so the callbacks that reached the world are the
    // evidence that registration took place.
    EXPECT_TRUE(bool(world->hotKeyAction));
    EXPECT_TRUE(bool(world->recorderOnError));
    EXPECT_EQ(world->updateStarts, 1);
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_FALSE(app->statusItem()->icon().isNull());
    EXPECT_EQ(app->statusItem()->toolTip(), QStringLiteral("ZinPlio"));
}

// A desktop that takes the key and then binds it to nothing (a shortcut portal whose
// answer lists no shortcut): the key stops being promised, and how to bind the toggle
// command by hand is said once, also over later launches.
TEST_F(PlioAppTest, AHotKeyTheDesktopBindsToNoKeyIsNotPromisedAndTheWayIsSaidOnce) {
    // A value, even false, makes services() supply the desktop shortcut functions; left unset they
    // would be absent. It must therefore be set before launch().
    world->shortcutsEditable = false;
    const QString withKey = QString::fromStdString(L("Quay cả màn hình (⌃⌥R)"));
    const QString withoutKey = QString::fromStdString(L("Quay cả màn hình"));
    launch();
    ASSERT_TRUE(bool(world->hotKeyUnbound));
    EXPECT_EQ(app->buildMenu()->actions().first()->text(), withKey);
    QTest::qWait(150);
    EXPECT_TRUE(world->alerts.empty()) << "nothing is said while the key may be bound";

    // Plays the desktop's late answer. buildMenu() makes a new menu for each check, so the change
    // of text is read from a fresh menu and not from the one built before.
    world->hotKeyUnbound();
    EXPECT_EQ(app->buildMenu()->actions().first()->text(), withoutKey);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->alerts.size() == 1; }, 5000));
    EXPECT_TRUE(world->alerts[0].buttons.empty());
    EXPECT_NE(world->alerts[0].informative.find("zinplio --toggle-recording"), std::string::npos);
    world->hotKeyUnbound(); // the desktop says it again
    QTest::qWait(300);
    EXPECT_EQ(world->alerts.size(), 1u);

    // The next launch: promised until the desktop answers, then not; nothing said again.
    app.reset();
    // Cleared so that the check after launch() proves that the new controller registered its own
    // callback. The old one would otherwise still be lying in the world.
    world->hotKeyUnbound = nullptr;
    launch();
    ASSERT_TRUE(bool(world->hotKeyUnbound));
    EXPECT_EQ(app->buildMenu()->actions().first()->text(), withKey);
    world->hotKeyUnbound();
    EXPECT_EQ(app->buildMenu()->actions().first()->text(), withoutKey);
    QTest::qWait(300);
    // The world is the same across both launches, so one is the total for the two together.
    EXPECT_EQ(world->alerts.size(), 1u);
}

// Recordings a killed process left unfinished are finished at launch, off the main
// thread, and the user is told once, naming the folders; so are the empty ones it
// removed.
TEST_F(PlioAppTest, LaunchRecoversCutOffRecordingsAndSaysSoOnce) {
    // The names are written as the alert joins them. Folders a and b become a”, “b, because the
    // message itself supplies the outer quotation marks. The last case has both kinds and expects
    // two alerts.
    const struct {
        std::vector<std::filesystem::path> recovered;
        std::string names; // as the alert quotes them; empty: no alert
        std::vector<std::filesystem::path> removed;
        std::string removedNames;
    } cases[] = {
        {{}, "", {}, ""},
        {{"/movies/ZinPlio/2026-03-04 10.11.12"}, "2026-03-04 10.11.12", {}, ""},
        {{"/movies/ZinPlio/a", "/movies/ZinPlio/b"}, "a”, “b", {}, ""},
        {{}, "", {"/movies/ZinPlio/c"}, "c"},
        {{"/movies/ZinPlio/a"}, "a", {"/movies/ZinPlio/c", "/movies/ZinPlio/d"}, "c”, “d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names + " / " + c.removedNames);
        app.reset();
        world->alerts.clear();
        world->recovered = c.recovered;
        world->removed = c.removed;
        // The counter runs on over the life of the world, so each round compares with the value it
        // found.
        const int before = world->recoveries();
        launch();
        ASSERT_TRUE(QTest::qWaitFor([&] { return world->recoveries() == before + 1; }, 5000));
        if (c.names.empty() && c.removedNames.empty()) {
            // The recovery is counted when it begins, before its result is back on the main
            // thread. Without this wait the check for no alert could pass too early.
            QTest::qWait(200);
            EXPECT_TRUE(world->alerts.empty());
            continue;
        }
        // One alert for each list that is not empty: the last case gives 1 + 1 = 2, the case with
        // only a removed folder 0 + 1 = 1.
        const std::size_t expected = (c.names.empty() ? 0 : 1) + (c.removedNames.empty() ? 0 : 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return world->alerts.size() >= expected; }, 5000));
        // The wait above ends as soon as enough alerts are there; this one gives a surplus alert
        // time to show up before the exact count.
        QTest::qWait(100);
        ASSERT_EQ(world->alerts.size(), expected);
        if (!c.names.empty()) {
            EXPECT_EQ(world->alerts[0].message, L("Đã khôi phục bản quay bị gián đoạn"));
            EXPECT_EQ(world->alerts[0].informative,
                      L("ZinPlio đã tắt giữa chừng khi đang quay. Phần đã quay được lưu trong "
                        "“%@”.",
                        c.names));
        }
        if (!c.removedNames.empty()) {
            // back() fits both situations: the removal alert is either the only one or the one
            // after the recovery alert.
            EXPECT_EQ(world->alerts.back().message, L("Đã xoá bản quay trống"));
            EXPECT_EQ(world->alerts.back().informative,
                      L("ZinPlio đã tắt trước khi ghi được hình nào vào “%@”. Không có gì để giữ "
                        "lại nên bản quay trống đã được xoá.",
                        c.removedNames));
        }
        EXPECT_EQ(app->phase(), Phase::idle);
    }
}

TEST_F(PlioAppTest, CountdownShowsThreeTwoOneThenRecordsTheDisplayWithTheStoredAudioChoices) {
    launch();
    // Set after launch() on purpose: the choice has to be read when a recording starts, not once
    // at launch.
    defaults->setBool("recordMic", true);
    // Attached before the action because the first title, 3, is set inside startDisplayAction()
    // itself.
    QSignalSpy titles(app.get(), &PlioApp::titleChanged);
    app->startDisplayAction();
    EXPECT_EQ(app->phase(), Phase::countdown);
    EXPECT_EQ(app->buttonTitle(), QStringLiteral(" 3 "));
    EXPECT_EQ(app->statusItem()->toolTip(), QStringLiteral(" 3 "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    // Every title the button went through, in order (the clock stands still, so the
    // ticker adds none).
    std::vector<QString> seen;
    for (const QList<QVariant>& change : titles) {
        seen.push_back(change.at(0).toString());
    }
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral(" 3 "), QStringLiteral(" 2 "),
                                          QStringLiteral(" 1 "), QString::fromUtf8("● 0:00")}));
    EXPECT_EQ(app->buttonTitle(), QString::fromUtf8("● 0:00"));
    EXPECT_TRUE(app->isTicking());
    EXPECT_FALSE(app->isStarting());

    const auto starts = world->starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Display>(starts[0].target.target));
    // The list comes from the fake's displayTarget and has to reach the recorder unchanged.
    EXPECT_EQ(starts[0].target.excludingBundleIDs, std::vector<std::string>{"zin.plio.test"});
    EXPECT_TRUE(starts[0].systemAudio); // absent reads true
    EXPECT_TRUE(starts[0].microphone);
    EXPECT_TRUE(std::filesystem::is_directory(starts[0].folder));
}

TEST_F(PlioAppTest, ThreeQuickHotKeyPressesStartCancelAndStartAgainAtThree) {
    launch();
    ASSERT_TRUE(world->hotKeyAction);
    // The stored action is called directly on this thread, so its effect can be checked on the
    // next line without running the event loop.
    world->hotKeyAction();
    EXPECT_EQ(app->countdownValue(), 3);
    world->hotKeyAction();
    EXPECT_EQ(app->phase(), Phase::idle);
    world->hotKeyAction();
    EXPECT_EQ(app->phase(), Phase::countdown);
    EXPECT_EQ(app->countdownValue(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    // The cancelled countdown ran ahead of the new one: had it gone on, it would have
    // started the recorder first.
    EXPECT_EQ(world->starts().size(), 1u);
}

TEST_F(PlioAppTest, StatusItemClickCancelsTheCountdownAndStopsTheRecordingWithoutAMenu) {
    launch();
    QSignalSpy menus(app.get(), &PlioApp::menuShown);
    app->startDisplayAction();
    // One entry point with three meanings, all used in this test: it cancels a countdown, stops a
    // recording and, when idle, shows the menu.
    app->clicked();
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_EQ(menus.count(), 0);
    // The cancelled countdown never reaches the recorder.
    QTest::qWait(int(step.count()) * 5);
    // Five steps are 5 × 25 = 125 ms, longer than a countdown from three, so a countdown that had
    // gone on would have started the recorder by now.
    EXPECT_TRUE(world->starts().empty());
    EXPECT_EQ(app->phase(), Phase::idle);

    ASSERT_TRUE(startRecording());
    app->clicked();
    EXPECT_EQ(menus.count(), 0);
    EXPECT_EQ(app->phase(), Phase::idle); // idle before the files are finished
    EXPECT_FALSE(app->isTicking());
    // The phase changes inside clicked(), but the editor has to wait for the stop to return its
    // recording.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world->editorShown.empty(); }, 5000));
    EXPECT_EQ(world->stops(), 1);
    ASSERT_TRUE(world->editorShown[0].has_value());
    // The fake's stop answers with the folder of the last start, so equal folders show that the
    // stop's own result reached the editor.
    EXPECT_EQ(world->editorShown[0]->folder, world->starts().at(0).folder);

    app->clicked(); // idle now: the menu
    EXPECT_EQ(menus.count(), 1);
    EXPECT_TRUE(world->alerts.empty());
}

TEST_F(PlioAppTest, CancelWhileStartingLetsTheStartFinishAndIgnoresNewStartsMeanwhile) {
    // Shared with the lambda, which stays in the world and may be running on a worker, so neither
    // side can outlive the gate.
    auto gate = std::make_shared<test::Gate>();
    world->start = [gate](const test::StartCall&) { gate->wait(); };
    launch();
    app->startDisplayAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->isStarting(); }, 5000));
    // The count rests at 1 while the recorder starts; the phase stays countdown until the start
    // has returned.
    EXPECT_EQ(app->countdownValue(), 1);
    app->hotKeyPressed(); // cancels: the button is idle at once
    EXPECT_EQ(app->phase(), Phase::idle);
    // Phase and start flag part ways here. The button is idle, yet the recorder is still in use,
    // and the flag is what makes the three calls below do nothing.
    EXPECT_TRUE(app->isStarting());
    app->hotKeyPressed(); // idle but still starting: nothing
    app->startDisplayAction();
    app->startWindowAction();
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_EQ(world->pickersMade, 0);
    gate->open();
    // The start already under way is not interrupted; it ends in a recording.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    EXPECT_FALSE(app->isStarting());
    EXPECT_TRUE(app->isTicking());
    EXPECT_EQ(world->starts().size(), 1u);
}

TEST_F(PlioAppTest, ElapsedTitleTruncatesSecondsAndNeverWrapsMinutes) {
    launch();
    // The clock does not move by itself, so the recording begins at exactly this time and the
    // elapsed times below are exact.
    const auto start = world->clock.load();
    ASSERT_TRUE(startRecording());
    // 59.9 s must show 0:59, cut off and not rounded up to 1:00. 4500 s is 75 × 60 and shows
    // 75:00, as there is no hours field to carry into.
    const struct {
        std::chrono::milliseconds elapsed;
        const char* title;
    } cases[] = {{59900ms, "● 0:59"}, {60000ms, "● 1:00"}, {3600s, "● 60:00"}, {4500s, "● 75:00"}};
    for (const auto& c : cases) {
        world->clock = start + c.elapsed;
        const QString expected = QString::fromUtf8(c.title);
        // The ticker redraws twice a second.
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->buttonTitle() == expected; }, 3000))
            << c.title << " got " << app->buttonTitle().toStdString();
        EXPECT_EQ(app->statusItem()->toolTip(), expected);
    }
}

// One way for a start to fail: arrange makes a step throw, and description is the text the alert
// must carry. The name becomes part of the test's name, so it must be unique and hold only
// characters googletest accepts there.
struct StepFailure {
    const char* name;
    std::function<void(FakeWorld&)> arrange;
    std::string description;
};

class PlioAppStepFailureTest : public PlioAppTest,
                               public ::testing::WithParamInterface<StepFailure> {};

TEST_P(PlioAppStepFailureTest, EndsIdleWithOneAlertAndNoTimer) {
    GetParam().arrange(*world);
    launch();
    app->startDisplayAction();
    ASSERT_TRUE(waitUntilSettled());
    expectIdleAfterFailure();
    ASSERT_EQ(world->alerts.size(), 1u);
    EXPECT_EQ(world->alerts[0].message, L("Không quay được"));
    EXPECT_EQ(world->alerts[0].informative, GetParam().description);
    // A start that threw left no recording behind, so there is nothing to stop.
    EXPECT_EQ(world->stops(), 0);
}

// The cases break the display target, the new folder and the recorder's start in turn. The text of
// a filesystem_error is put together by the standard library, so the expected text comes from an
// equal exception instead of being written out.
INSTANTIATE_TEST_SUITE_P(
    Steps, PlioAppStepFailureTest,
    ::testing::Values(StepFailure{"resolver",
                                  [](FakeWorld& w) {
                                      w.displayTarget = []() -> RecordingTarget {
                                          throw PlioError(L("Không tìm thấy màn hình để quay."));
                                      };
                                  },
                                  L("Không tìm thấy màn hình để quay.")},
                      StepFailure{"folder",
                                  [](FakeWorld& w) {
                                      w.newFolder = []() -> std::filesystem::path {
                                          throw std::filesystem::filesystem_error(
                                              "cannot create folder",
                                              std::make_error_code(
                                                  std::errc::read_only_file_system));
                                      };
                                  },
                                  std::filesystem::filesystem_error(
                                      "cannot create folder",
                                      std::make_error_code(std::errc::read_only_file_system))
                                      .what()},
                      StepFailure{"start",
                                  [](FakeWorld& w) {
                                      w.start = [](const test::StartCall&) {
                                          throw CaptureError(CaptureErrorCode::failedToStart,
                                                             "grab refused");
                                      };
                                  },
                                  "grab refused"}),
    [](const ::testing::TestParamInfo<StepFailure>& info) { return std::string(info.param.name); });

TEST_F(PlioAppTest, StopFailureShowsItsDescriptionAndOpensNoEditor) {
    // The recording itself went well and the error comes from the stop, so there is an alert but
    // no PlioRecording that an editor could open.
    world->stop = []() -> PlioRecording { throw PlioError("no frame"); };
    launch();
    ASSERT_TRUE(startRecording());
    app->stopRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world->alerts.empty(); }, 5000));
    expectIdleAfterFailure();
    ASSERT_EQ(world->alerts.size(), 1u);
    EXPECT_EQ(world->alerts[0].informative, "no frame");
    EXPECT_TRUE(world->editorShown.empty());
}

TEST_F(PlioAppTest, LateStopFailureLeavesTheNextCountdownRunning) {
    // The gate turns a race into a fixed order: the first stop begins, the next countdown starts,
    // and only then does the stop fail.
    auto gate = std::make_shared<test::Gate>();
    world->stop = [gate]() -> PlioRecording {
        gate->wait();
        throw PlioError("movie incomplete");
    };
    launch();
    ASSERT_TRUE(startRecording());
    app->stopRecording();
    app->startDisplayAction(); // the user starts again before the stop has ended
    ASSERT_EQ(app->phase(), Phase::countdown);
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world->alerts.empty(); }, 5000));
    EXPECT_EQ(world->alerts[0].informative, "movie incomplete");
    // The late failure may show its alert but must not reset the phase, which by now belongs to
    // the second recording.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    EXPECT_EQ(world->starts().size(), 2u);
    EXPECT_TRUE(world->editorShown.empty());
}

TEST_F(PlioAppTest, RefusalsShowOnlyTheirPermissionAlert) {
    // Each case carries a function that throws, because the two errors have different types and
    // each has to arrive as its own type to be told apart.
    const struct {
        std::function<void()> thrower;
        std::string message;
        SettingsPage page;
    } cases[] = {
        {[] { throw CaptureError(CaptureErrorCode::userDeclined, "declined"); },
         L("ZinPlio cần quyền Quay màn hình"), SettingsPage::screenRecording},
        {[] { throw MicrophoneAccessError(); }, L("ZinPlio cần quyền dùng micro"),
         SettingsPage::microphone},
    };
    for (const auto& c : cases) {
        // A fresh world keeps the expected counts at one for each case. The former controller
        // still holds its own world until launch() replaces it.
        world = std::make_shared<FakeWorld>(m_dir);
        world->alertAnswer = 0; // "Mở Cài đặt"
        world->start = [thrower = c.thrower](const test::StartCall&) { thrower(); };
        launch();
        app->startDisplayAction();
        ASSERT_TRUE(waitUntilSettled());
        expectIdleAfterFailure();
        ASSERT_EQ(world->alerts.size(), 1u) << c.message;
        EXPECT_EQ(world->alerts[0].message, c.message);
        // The order of the buttons matters: answer 0 picks the first one, which opens the settings
        // page checked below.
        EXPECT_EQ(world->alerts[0].buttons,
                  (std::vector<std::string>{L("Mở Cài đặt"), L("Để sau")}));
        EXPECT_EQ(world->settingsOpened, std::vector<SettingsPage>{c.page});
    }
}

TEST_F(PlioAppTest, WithoutASoundServerTheRecordingIsMadeWithoutSoundAndTheUserIsToldOnceAfter) {
    const std::string title = L("Bản quay không có tiếng");
    // Counts by title, so a notification about something else would not disturb the result. The
    // list is read anew at each call.
    const auto told = [&] {
        return std::count_if(world->notifications.begin(), world->notifications.end(),
                             [&](const auto& n) { return n.first == title; });
    };
    defaults->setBool("recordMic", true);
    world->soundServer = false;
    launch();
    // While recording, told() is 0 in round 0 and 1 in round 1, which is the round number itself;
    // after the stop it is 1 in both.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(startRecording()) << round;
        // Copied out, because starts() returns a temporary vector that is gone at the end of the
        // line.
        const test::StartCall start = world->starts().back();
        EXPECT_FALSE(start.systemAudio) << round;
        EXPECT_FALSE(start.microphone) << round;
        // Not while recording (the notification would be in the picture): after the first
        // recording, and never again.
        EXPECT_EQ(told(), round) << round;
        app->clicked();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return world->editorShown.size() == size_t(round + 1); }, 5000));
        EXPECT_EQ(told(), 1) << round;
    }
    EXPECT_TRUE(world->alerts.empty());
    // The user's choices stand; with the sound server back the sound is recorded again.
    EXPECT_TRUE(PlioApp::recordSystemAudio(*defaults));
    EXPECT_TRUE(defaults->boolForKey("recordMic"));
    // The same controller goes on without a new launch, so this shows that the question is put
    // again before a later start and that the first answer is not kept.
    world->soundServer = true;
    ASSERT_TRUE(startRecording());
    EXPECT_TRUE(world->starts().back().systemAudio);
    EXPECT_TRUE(world->starts().back().microphone);
    app->clicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->editorShown.size() == 3u; }, 5000));
    EXPECT_EQ(told(), 1);
}

TEST_F(PlioAppTest, ARecordingWithoutSoundSwitchesNeverAsksTheSoundServer) {
    defaults->setBool("recordSystemAudio", false);
    // Would silence the sound if it were asked. recordMic is unset in these fresh defaults, so
    // with system audio off no sound is wanted and the question has no point.
    world->soundServer = false;
    launch();
    ASSERT_TRUE(startRecording());
    EXPECT_FALSE(world->starts().back().systemAudio);
    app->clicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world->editorShown.empty(); }, 5000));
    EXPECT_EQ(world->soundServerQuestions(), 0);
    for (const auto& n : world->notifications) {
        EXPECT_NE(n.first, L("Bản quay không có tiếng"));
    }
}

TEST_F(PlioAppTest, AFailedStartRemovesItsFolderOnlyWhenNothingWasWrittenThere) {
    struct Case {
        const char* name;
        bool writesMovie;
    };
    for (const Case& c : {Case{"nothing written", false}, Case{"a movie written", true}}) {
        SCOPED_TRACE(c.name);
        world->start = [writes = c.writesMovie](const test::StartCall& call) {
            // Written from inside the failing start, so the file is already there when the
            // controller decides about the folder.
            if (writes) {
                std::ofstream(call.folder / "video.mov") << "moov";
            }
            throw CaptureError(CaptureErrorCode::failedToStart, "the stream did not start");
        };
        // Both cases share one world, so the first alert has to go before the second is counted.
        world->alerts.clear();
        app.reset();
        launch();
        app->startDisplayAction();
        ASSERT_TRUE(waitUntilSettled());
        expectIdleAfterFailure();
        ASSERT_EQ(world->alerts.size(), 1u);
        const std::filesystem::path folder = world->starts().back().folder;
        // With nothing written the folder must be gone; with video.mov in it the folder must stay,
        // since part of a recording may be worth keeping.
        EXPECT_EQ(std::filesystem::exists(folder), c.writesMovie);
        if (c.writesMovie) {
            EXPECT_TRUE(std::filesystem::exists(folder / "video.mov"));
        }
    }
}

TEST_F(PlioAppTest, ACancelledDesktopDialogEndsQuietlyWithoutAFolder) {
    std::filesystem::path made;
    world->newFolder = [this, &made] {
        made = m_dir / "cancelled";
        std::filesystem::create_directories(made);
        return made;
    };
    world->start = [](const test::StartCall&) {
        // This code takes the quiet way out: the folder is cleaned up as after other failures, but
        // no alert is shown, as the user chose to cancel.
        throw CaptureError(CaptureErrorCode::chooserCancelled, "cancelled");
    };
    launch();
    app->startDisplayAction();
    ASSERT_TRUE(waitUntilSettled());
    expectIdleAfterFailure();
    EXPECT_TRUE(world->alerts.empty());
    // Guards the next check, which would also pass if no folder had been asked for in the first
    // place.
    ASSERT_FALSE(made.empty());
    EXPECT_FALSE(std::filesystem::exists(made));
}

TEST_F(PlioAppTest, WhatThisDesktopCannotSeeIsSaidOnceBeforeTheFirstRecording) {
    const struct {
        CaptureAbilities abilities;
        bool said;
    } cases[] = {
        {{false, CaptureAbilities::Pointer::withFrames, false, false}, true}, // no presses
        {{false, CaptureAbilities::Pointer::none, false, false}, true},       // cursor in picture
        {{false, CaptureAbilities::Pointer::withFrames, true, false}, false}, // presses readable
    };
    for (const auto& c : cases) {
        // The defaults outlive each controller. With the note from the case before still stored,
        // the second case would stay silent and fail.
        defaults->removeObject("PointerLimitsExplained");
        world = std::make_shared<FakeWorld>(m_dir);
        world->abilities = c.abilities;
        launch();
        // Two recordings in one launch against an expected count of one or none, so a second
        // explanation would be noticed.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(startRecording());
            app->stopRecording();
            ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::idle; }, 5000));
        }
        ASSERT_EQ(world->alerts.size(), c.said ? 1u : 0u);
        if (c.said) {
            EXPECT_EQ(world->alerts[0].message, L("Giới hạn khi quay trên màn hình nền này"));
        }
    }
}

TEST_F(PlioAppTest, WithoutCapturePermissionNoCountdownStarts) {
    world->captureAllowed = false;
    launch();
    app->startDisplayAction();
    app->startWindowAction();
    world->hotKeyAction();
    EXPECT_EQ(app->phase(), Phase::idle);
    // Three entry points give three requests and three alerts: display, window and hot key each
    // meet the permission check before a countdown or a picker can begin.
    EXPECT_EQ(world->captureRequests, 3);
    ASSERT_EQ(world->alerts.size(), 3u);
    for (const AlertSpec& alert : world->alerts) {
        EXPECT_EQ(alert.message, L("ZinPlio cần quyền Quay màn hình"));
    }
    EXPECT_TRUE(world->settingsOpened.empty()); // "Để sau" only closes
    EXPECT_EQ(world->pickersMade, 0);
}

TEST_F(PlioAppTest, RecorderErrorWhileRecordingStopsInTheBackgroundAndOpensNoEditor) {
    launch();
    ASSERT_TRUE(startRecording());
    // The recorder reports from a thread of its own.
    std::thread([onError = world->recorderOnError] {
        // After join() the error has been handed over, but the alert needs the event loop of this
        // thread, hence the wait that follows.
        onError(std::make_exception_ptr(
            CaptureError(CaptureErrorCode::noCaptureSource, "The display went away.")));
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world->alerts.empty(); }, 5000));
    expectIdleAfterFailure();
    EXPECT_EQ(world->alerts[0].informative, "The display went away.");
    // The alert does not wait for the stop, which runs on a worker, so the count has to be waited
    // for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->stops() == 1; }, 5000));
    QTest::qWait(int(step.count()));
    // The fake's stop succeeds and returns a recording, yet the editor stays closed because an
    // error ended this one, not the user.
    EXPECT_TRUE(world->editorShown.empty());
    EXPECT_EQ(world->alerts.size(), 1u);
}

TEST_F(PlioAppTest, RefusalWhileRecordingStillFinishesTheRecorder) {
    launch();
    ASSERT_TRUE(startRecording());
    // A refusal leads to the permission alert instead of the general one, but that branch must
    // still stop the recorder, which is live at this point.
    world->recorderOnError(
        std::make_exception_ptr(CaptureError(CaptureErrorCode::userDeclined, "declined")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->stops() == 1; }, 5000));
    ASSERT_EQ(world->alerts.size(), 1u);
    EXPECT_EQ(world->alerts[0].message, L("ZinPlio cần quyền Quay màn hình"));
    expectIdleAfterFailure();
}

// Runs every event posted before this call (posted events run in order).
void drainPostedEvents() {
    // Posts a marker behind the events already queued for the main thread; once it has run, so
    // have they. Work on worker threads is not covered: a result posted later needs another call.
    // The helper's own ASSERT leaves only this function, not the calling test.
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reached; }, 5000));
}

TEST_F(PlioAppTest, OneFailureReportedByTwoStreamsShowsOneAlertAndOneStop) {
    launch();
    ASSERT_TRUE(startRecording());
    // The sound server going away ends the system and the microphone capture, each
    // reporting from its own thread.
    for (const char* stream : {"system", "mic"}) {
        // Each thread is joined before the next one begins, so the system report is first in the
        // queue and its text is the one the alert must show.
        std::thread([onError = world->recorderOnError, stream] {
            onError(std::make_exception_ptr(CaptureError(
                CaptureErrorCode::failedToStart, std::string(stream) + ": sound server gone")));
        }).join();
    }
    drainPostedEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->stops() == 1; }, 5000));
    // The first drain handled both reports. This one catches what the finished stop may have
    // posted, so that the exact counts below are final.
    drainPostedEvents();
    ASSERT_EQ(world->alerts.size(), 1u);
    EXPECT_EQ(world->alerts[0].informative, "system: sound server gone");
    EXPECT_EQ(world->stops(), 1);
    expectIdleAfterFailure();
}

TEST_F(PlioAppTest, ErrorsOfAStoppedRecordingLeaveTheNextCountdownAlone) {
    launch();
    ASSERT_TRUE(startRecording());
    // Reported while the first recording ran, but handled only after the user stopped
    // it and started the next countdown.
    world->recorderOnError(std::make_exception_ptr(PlioError("late error")));
    // No events run between the late error and the next two calls, so its queued report is handled
    // when the phase is already the new countdown.
    app->stopRecording();
    app->startDisplayAction();
    // And one reported while no recording is live at all.
    world->recorderOnError(std::make_exception_ptr(PlioError("stray error")));
    drainPostedEvents();
    EXPECT_EQ(app->phase(), Phase::countdown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    EXPECT_TRUE(world->alerts.empty());
    EXPECT_EQ(world->starts().size(), 2u);
    // This is the user's own stop; neither of the two foreign errors may add another.
    EXPECT_EQ(world->stops(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->editorShown.size() == 1; }, 5000));

    // The new recording's own error still counts.
    world->recorderOnError(std::make_exception_ptr(PlioError("own error")));
    // Shows that ignoring the earlier errors did not switch the handler off: an error of the live
    // recording still ends it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world->alerts.empty(); }, 5000));
    EXPECT_EQ(world->alerts[0].informative, "own error");
    expectIdleAfterFailure();
}

TEST_F(PlioAppTest, AnErrorWhileStartingEndsTheRecordingOnceTheStartReturns) {
    launch();
    // The capture fails while start() is still preparing the rest.
    world->start = [this](const test::StartCall&) {
        // Reported from within the start, when there is no running recording to end yet. The error
        // must be kept until the start has returned and not be dropped as a stray one.
        world->recorderOnError(std::make_exception_ptr(PlioError("failed while starting")));
    };
    app->startDisplayAction();
    ASSERT_TRUE(waitUntilSettled());
    // The start itself did not throw, so the recorder is running and is owed one stop, unlike the
    // failing starts above where the count stays at zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->stops() == 1; }, 5000));
    drainPostedEvents();
    expectIdleAfterFailure();
    ASSERT_EQ(world->alerts.size(), 1u);
    EXPECT_EQ(world->alerts[0].informative, "failed while starting");
    EXPECT_TRUE(world->editorShown.empty());
}

TEST_F(PlioAppTest, PickedWindowIsRecordedWithoutExclusions) {
    launch();
    app->startWindowAction();
    // The picker does not exist yet when the action returns, so the panel may be asked for only
    // after this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->pickersMade == 1; }, 5000));
    QDialog* panel = app->pickerPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("ZinPlio"));
    EXPECT_EQ(panel->size(), QSize(420, 380));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(app->phase(), Phase::idle);

    // Plays the user's choice. The pick hides the panel without destroying it, so the pointer can
    // still be used on the next line.
    world->onPick(world->windows().front());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(app->countdownValue(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    const auto starts = world->starts();
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Window>(starts[0].target.target));
    EXPECT_EQ(std::get<Window>(starts[0].target.target).windowID, 0x400001u);
    EXPECT_TRUE(starts[0].target.excludingBundleIDs.empty());
}

TEST_F(PlioAppTest, WithoutWindowListsOrGlobalKeysTheSystemPicksAndNoKeyIsGrabbed) {
    // Set before launch(), since the key is registered there or not at all. The window action then
    // goes straight to the countdown, with no panel in between.
    world->abilities = {false, CaptureAbilities::Pointer::withFrames, false, false};
    launch();
    EXPECT_FALSE(bool(world->hotKeyAction)) << "no registration was attempted";
    app->startWindowAction();
    EXPECT_EQ(app->phase(), Phase::countdown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    EXPECT_EQ(world->pickersMade, 0);
    EXPECT_EQ(app->pickerPanel(), nullptr);
    const auto starts = world->starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(
        std::holds_alternative<ScreenRecorder::SystemPickedWindow>(starts[0].target.target));
    EXPECT_TRUE(starts[0].target.excludingBundleIDs.empty());
}

TEST_F(PlioAppTest, PickingWhileACountdownRunsClosesThePanelAndStartsNothingMore) {
    launch();
    app->startWindowAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->pickersMade == 1; }, 5000));
    // A QPointer turns null when its dialog is deleted, so the later check can tell a hidden panel
    // from a destroyed one.
    QPointer<QDialog> panel = app->pickerPanel();
    // An open panel leaves the phase idle, so the key can start a display countdown behind it.
    app->hotKeyPressed(); // a display countdown begins meanwhile
    ASSERT_EQ(app->phase(), Phase::countdown);
    world->onPick(world->windows().front());
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    const auto starts = world->starts();
    ASSERT_EQ(starts.size(), 1u);
    // Display and not Window: the countdown already running keeps its target and the late pick is
    // dropped.
    EXPECT_TRUE(std::holds_alternative<Display>(starts[0].target.target));
}

TEST_F(PlioAppTest, ShowingThePickerAgainReplacesTheFirstPanel) {
    launch();
    app->startWindowAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->pickersMade == 1; }, 5000));
    QPointer<QDialog> first = app->pickerPanel();
    app->startWindowAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->pickersMade == 2; }, 5000));
    // Null means that the first panel was destroyed and not merely hidden, so two panels cannot
    // pile up.
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(app->pickerPanel(), nullptr);
    EXPECT_TRUE(app->pickerPanel()->isVisible());
    // The world keeps the callbacks of the last picker, so this cancels the second panel.
    world->onCancel();
    EXPECT_FALSE(app->pickerPanel()->isVisible());
    EXPECT_EQ(app->phase(), Phase::idle);
}

TEST_F(PlioAppTest, WindowListingFailureShowsTheAlertAndNoPanel) {
    // Fails before there is anything to pick from. The error has to come back to the main thread
    // as an alert, with the same message as a failed start.
    world->windows = []() -> std::vector<WindowChoice> {
        throw CaptureError(CaptureErrorCode::noDisplayConnection, "no display");
    };
    launch();
    app->startWindowAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world->alerts.empty(); }, 5000));
    EXPECT_EQ(world->alerts[0].message, L("Không quay được"));
    EXPECT_EQ(world->alerts[0].informative, "no display");
    EXPECT_EQ(app->pickerPanel(), nullptr);
    expectIdleAfterFailure();
}

TEST_F(PlioAppTest, TerminationStopsARunningRecordingButWaitsOnlyAsLongAsAllowed) {
    auto gate = std::make_shared<test::Gate>();
    world->stop = [gate, root = m_dir] {
        gate->wait();
        return FakeWorld::recordingIn(root);
    };
    launch();
    ASSERT_TRUE(startRecording());
    // A stop that does not end in time: termination goes on without it.
    EXPECT_FALSE(app->terminate(50ms));
    // The phase is idle although terminate() returned false: the result tells whether the stop has
    // ended, not whether it was asked for.
    EXPECT_EQ(app->phase(), Phase::idle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->stops() == 1; }, 5000));
    // Lets the first stop end. The gate then stays open, so the stop of the second controller
    // below passes straight through.
    gate->open();

    // A stop that ends in time is waited for; nothing is stopped when idle.
    app.reset();
    launch();
    ASSERT_TRUE(startRecording());
    EXPECT_TRUE(app->terminate(10s));
    // The count runs on over both controllers: one stop each. The second terminate() finds the app
    // idle, returns true and adds none.
    EXPECT_EQ(world->stops(), 2);
    EXPECT_TRUE(app->terminate(10s));
    EXPECT_EQ(world->stops(), 2);
    QTest::qWait(int(step.count()));
    EXPECT_TRUE(world->editorShown.empty());
}

// A recorder start or stop still running on a worker when the application quits:
// termination waits for it, then stops what still runs.
struct InFlight {
    const char* name;
    // Arranges the world so that the call under way waits at the gate.
    std::function<void(FakeWorld&, std::shared_ptr<test::Gate>, std::shared_ptr<std::atomic<bool>>)>
        arrange;
    // Brings the controller to the moment the call waits at the gate.
    std::function<void(PlioApp&, FakeWorld&, std::shared_ptr<test::Gate>)> begin;
};

class PlioAppInFlightTest : public PlioAppTest, public ::testing::WithParamInterface<InFlight> {};

TEST_P(PlioAppInFlightTest, TerminationWaitsForItAndLeavesNothingRunning) {
    auto gate = std::make_shared<test::Gate>();
    // Set by the held call after it has passed the gate. It is shared and atomic because a worker
    // writes it while this thread reads it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    GetParam().arrange(*world, gate, finished);
    launch();
    GetParam().begin(*app, *world, gate);

    // Still held: the recorder is in use, so the caller must not destroy it.
    EXPECT_FALSE(app->terminate(50ms));
    EXPECT_FALSE(finished->load());

    // terminate() blocks this thread, so another one has to open the gate. 20 ms lets the wait
    // begin first and lies far inside the ten seconds allowed.
    std::thread opener([gate] {
        std::this_thread::sleep_for(20ms);
        gate->open();
    });
    EXPECT_TRUE(app->terminate(10s));
    opener.join();
    EXPECT_TRUE(finished->load());
    // Exactly one stop: the one under way, or the one termination owed the recording
    // the start began.
    EXPECT_EQ(world->stops(), 1);
    // Lets results that the workers posted arrive now; they must not bring the recording, the
    // ticker or an editor back after termination.
    drainPostedEvents();
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_FALSE(app->isTicking());
    EXPECT_TRUE(world->editorShown.empty());
}

// The cases cover a stop after a click, a stop after an error, a start already on a worker, and a
// start still queued for one.
INSTANTIATE_TEST_SUITE_P(
    Calls, PlioAppInFlightTest,
    ::testing::Values(
        InFlight{"stopAfterAClick",
                 [](FakeWorld& w, auto gate, auto finished) {
                     w.stop = [gate, finished, root = w.root] {
                         gate->wait();
                         *finished = true;
                         return FakeWorld::recordingIn(root);
                     };
                 },
                 [](PlioApp& app, FakeWorld& w, auto) {
                     app.startDisplayAction();
                     ASSERT_TRUE(
                         QTest::qWaitFor([&] { return app.phase() == Phase::recording; }, 5000));
                     app.clicked();
                     ASSERT_EQ(app.phase(), Phase::idle);
                     // A stop is counted before it waits at the gate, so a count of one means that
                     // it has begun on its worker and is now held.
                     ASSERT_TRUE(QTest::qWaitFor([&] { return w.stops() == 1; }, 5000));
                 }},
        InFlight{"stopAfterAFailure",
                 [](FakeWorld& w, auto gate, auto finished) {
                     w.stop = [gate, finished, root = w.root] {
                         gate->wait();
                         *finished = true;
                         return FakeWorld::recordingIn(root);
                     };
                 },
                 [](PlioApp& app, FakeWorld& w, auto) {
                     app.startDisplayAction();
                     ASSERT_TRUE(
                         QTest::qWaitFor([&] { return app.phase() == Phase::recording; }, 5000));
                     w.recorderOnError(std::make_exception_ptr(PlioError("display gone")));
                     ASSERT_TRUE(QTest::qWaitFor([&] { return w.stops() == 1; }, 5000));
                 }},
        InFlight{"start",
                 [](FakeWorld& w, auto gate, auto finished) {
                     // Termination has two things to do here: wait for the held start, then stop
                     // the recording it began. That is the single stop the test body expects.
                     w.start = [gate, finished](const test::StartCall&) {
                         gate->wait();
                         *finished = true;
                     };
                 },
                 [](PlioApp& app, FakeWorld& w, auto) {
                     app.startDisplayAction();
                     ASSERT_TRUE(QTest::qWaitFor([&] { return w.starts().size() == 1; }, 5000));
                     ASSERT_TRUE(app.isStarting());
                 }},
        InFlight{"startQueuedBehindBusyWorkers",
                 [](FakeWorld& w, auto, auto finished) {
                     // Leaves the gate alone, since begin gives it to the busy workers instead.
                     // What keeps finished false is that this function cannot begin.
                     w.start = [finished](const test::StartCall&) { *finished = true; };
                 },
                 [](PlioApp& app, FakeWorld& w, std::shared_ptr<test::Gate> gate) {
                     // The window path: after the pick nothing else needs a worker.
                     app.startWindowAction();
                     ASSERT_TRUE(QTest::qWaitFor([&] { return w.pickersMade == 1; }, 5000));
                     QThreadPool* pool = QThreadPool::globalInstance();
                     // Takes up the whole global pool: with a limit of four threads, four tasks
                     // wait at the gate and the recorder's start has to queue behind them.
                     for (int i = 0; i < pool->maxThreadCount(); ++i) {
                         pool->start([gate] { gate->wait(); });
                     }
                     // The picker had to come first, before the pool was filled; from here on the
                     // countdown runs on the main thread alone.
                     w.onPick(w.windows().front());
                     ASSERT_TRUE(QTest::qWaitFor([&] { return app.isStarting(); }, 5000));
                     // Handed to the workers, but none is free to begin it.
                     ASSERT_TRUE(w.starts().empty());
                 }}),
    [](const ::testing::TestParamInfo<InFlight>& info) { return std::string(info.param.name); });

TEST_F(PlioAppTest, TheQuitItemEndsTheEventLoopAndStopsTheRecording) {
    launch();
    ASSERT_TRUE(startRecording());
    std::unique_ptr<QMenu> menu = app->buildMenu();
    QAction* quit = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QString::fromStdString(L("Thoát ZinPlio"))) {
            quit = action;
        }
    }
    ASSERT_NE(quit, nullptr);
    // Triggered before exec() is entered, so the request to quit has to take effect once the loop
    // runs.
    quit->trigger();
    // Ends the loop with 1 when the item did not quit.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The end of the loop ran the termination stop.
    EXPECT_EQ(world->stops(), 1);
    // No stop is left on a worker when exec() returns, so the recorder is no longer in use.
    EXPECT_FALSE(app->stopStillRunning());
    EXPECT_EQ(app->phase(), Phase::idle);
}

TEST_F(PlioAppTest, SystemAudioChoiceIsTheStoredBoolOtherwiseOn) {
    // Only a stored JSON bool counts. false turns the sound off, while "false", "NO", 0, null and
    // [] are of other types and read as on, just like a missing key.
    const struct {
        const char* json;
        bool expected;
    } cases[] = {
        {R"({})", true},
        {R"({"recordSystemAudio": true})", true},
        {R"({"recordSystemAudio": false})", false},
        {R"({"recordSystemAudio": "false"})", true},
        {R"({"recordSystemAudio": "NO"})", true},
        {R"({"recordSystemAudio": 0})", true},
        {R"({"recordSystemAudio": null})", true},
        {R"({"recordSystemAudio": []})", true},
    };
    for (const auto& c : cases) {
        const std::filesystem::path file = m_dir / "stored.json";
        {
            // The same file serves each case, so the old content is cut off first. The inner block
            // closes the stream, which puts the text on disk before UserDefaults reads it.
            std::ofstream out(file, std::ios::trunc);
            out << c.json;
        }
        const UserDefaults stored(file);
        EXPECT_EQ(PlioApp::recordSystemAudio(stored), c.expected) << c.json;
    }
}

} // namespace
} // namespace zin
