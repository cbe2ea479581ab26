// SPDX-License-Identifier: GPL-3.0-or-later
// The control window that stands in for the tray status item where the desktop has no
// tray: real widgets in the virtual desktop, the state machine driven with fakes.
#include "FakeServices.h"

#include "app/ControlWindow.h"
#include "app/PlioApp.h"
#include "base/UserDefaults.h"
#include "capture/source/CaptureError.h"
#include "i18n/L.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace zin {
namespace {

using namespace std::chrono_literals;
using test::FakeWorld;
using Phase = PlioApp::Phase;

// Runs a real PlioApp on the services of a FakeWorld that reports no tray. A test calls launch,
// clicks the window's real buttons, then checks the phase, the labels and what the world recorded.
// Time has two sources here: the countdown sleeps for real, one step per number, while the elapsed
// time comes from the world's clock, which moves only when a test sets it.
class ControlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        // The process id keeps parallel test processes apart and the serial keeps the tests of one
        // process apart, so no test reads another's defaults file.
        m_dir = std::filesystem::temp_directory_path() /
                ("plio-window-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(m_dir);
        defaults = std::make_unique<UserDefaults>(m_dir / "defaults.json");
        world = std::make_shared<FakeWorld>(m_dir);
        // Set before any app exists, so a launch already finds no tray. A test that wants one
        // turns it back on before it builds the app.
        world->trayAvailable = false;
    }
    void TearDown() override {
        // A countdown still asleep when the app goes would stay suspended for good (its
        // frame leaks): cancel it and let it wake once to end.
        if (app != nullptr) {
            // The stop button cancels while the phase is countdown. A recording still running is
            // left as it is.
            if (app->phase() == Phase::countdown && app->controlWindow() != nullptr) {
                app->controlWindow()->stopButton()->click();
            }
            // Waits even when the phase is already idle, since a test may have cancelled the
            // countdown itself and left its sleep pending. One step plus 200 ms covers the rest of
            // that sleep: 2200 ms after launch(2s).
            QTest::qWait(static_cast<int>(m_step.count()) + 200);
        }
        // The app goes before its folder is deleted, so nothing it owns is still using the files.
        app.reset();
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing, so
        // leftovers do not fail the test.
        std::filesystem::remove_all(m_dir, ec);
    }

    // `step` long enough for the countdown to be looked at on its way.
    ControlWindow& launch(std::chrono::milliseconds step = 300ms) {
        // Kept for TearDown, which has to wait at least as long as one countdown step.
        m_step = step;
        app = std::make_unique<PlioApp>(world->services(step), *defaults);
        app->launch();
        ControlWindow* window = app->controlWindow();
        EXPECT_NE(window, nullptr);
        return *window;
    }

    std::filesystem::path m_dir;
    // The step of the running app. A test that builds the app without launch must set this itself,
    // or TearDown waits for the wrong time.
    std::chrono::milliseconds m_step{10};
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeWorld> world;
    std::unique_ptr<PlioApp> app;
};

TEST_F(ControlWindowTest, WithoutATrayTheWindowOpensInsteadOfTheStatusItem) {
    ControlWindow& window = launch();
    EXPECT_EQ(app->statusItem(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.recordButton()->isVisible());
    EXPECT_FALSE(window.stopButton()->isVisible());
    EXPECT_EQ(window.recordButton()->text(), QString::fromStdString(L("Quay cả màn hình (⌃⌥R)")));
}

TEST_F(ControlWindowTest, WithATrayThereIsNoWindow) {
    world->trayAvailable = true;
    // This test bypasses launch, which expects a control window, so it records the step by hand.
    m_step = 10ms;
    app = std::make_unique<PlioApp>(world->services(10ms), *defaults);
    app->launch();
    EXPECT_EQ(app->controlWindow(), nullptr);
    ASSERT_NE(app->statusItem(), nullptr);
    EXPECT_TRUE(app->statusItem()->isVisible());
    // Brought forward, the tray application pops its menu instead.
    QSignalSpy menus(app.get(), &PlioApp::menuShown);
    app->activate();
    EXPECT_EQ(menus.count(), 1);
    EXPECT_EQ(app->controlWindow(), nullptr);
}

TEST_F(ControlWindowTest, TheWindowShowsTheCountdownThenTheElapsedTimeAndStops) {
    ControlWindow& window = launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Taken before the click, so the later clock value is counted from the moment the recording
    // starts: the fake clock stands still through the whole countdown.
    const auto start = world->clock.load();
    QTest::mouseClick(window.recordButton(), Qt::LeftButton);
    ASSERT_EQ(app->phase(), Phase::countdown);
    EXPECT_EQ(window.titleLabel()->text(), QStringLiteral(" 3 "));
    EXPECT_TRUE(window.stopButton()->isVisible());
    EXPECT_FALSE(window.recordButton()->isVisible());
    // Large type: far above the window's ordinary text.
    EXPECT_GE(window.titleLabel()->fontInfo().pixelSize(), 3 * window.fontInfo().pixelSize());
    // The text changes when a real 300 ms step ends, so it is polled; the 5000 ms is only the
    // limit for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.titleLabel()->text() == QStringLiteral(" 2 "); }, 5000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    EXPECT_EQ(window.titleLabel()->text(), QString::fromUtf8("● 0:00"));
    // A tenth of a second short of a minute: 59.9 s must read 0:59, which shows that the elapsed
    // time is cut down to whole seconds and not rounded up to 1:00.
    world->clock = start + 59900ms;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.titleLabel()->text() == QString::fromUtf8("● 0:59"); }, 3000))
        << window.titleLabel()->text().toStdString();
    // The window shows the same text the app gives for its button title, so the two cannot drift
    // apart unnoticed.
    EXPECT_EQ(window.titleLabel()->text(), app->buttonTitle());
    EXPECT_EQ(window.stopButton()->text(), QString::fromStdString(L("Dừng quay")));

    QTest::mouseClick(window.stopButton(), Qt::LeftButton);
    EXPECT_EQ(app->phase(), Phase::idle);
    // The phase is idle as soon as the click returns, but the editor opens only after the recorder
    // has stopped, so this part is waited for. The stop count is read after it for the same
    // reason.
    EXPECT_TRUE(QTest::qWaitFor([&] { return world->editorShown.size() == 1; }, 5000));
    EXPECT_EQ(world->stops(), 1);
    EXPECT_FALSE(window.stopButton()->isVisible());
    EXPECT_TRUE(window.recordButton()->isVisible());
    EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("ZinPlio"));
}

TEST_F(ControlWindowTest, TheStopButtonCancelsTheCountdown) {
    // Two seconds per number leave ample time to click while the first one is still showing.
    ControlWindow& window = launch(2s);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.recordButton(), Qt::LeftButton);
    ASSERT_EQ(app->phase(), Phase::countdown);
    // One button serves both phases: it reads as cancel during the countdown and as stop while
    // recording.
    EXPECT_EQ(window.stopButton()->text(), QString::fromStdString(L("Huỷ")));
    QTest::mouseClick(window.stopButton(), Qt::LeftButton);
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("ZinPlio"));
    EXPECT_TRUE(window.recordButton()->isVisible());
    // A cancelled countdown must never reach the recorder.
    EXPECT_TRUE(world->starts().empty());
}

TEST_F(ControlWindowTest, TheMenuButtonPopsTheStatusMenuBelowIt) {
    ControlWindow& window = launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Becomes null if the menu is deleted, so a later check sees null and not a dangling pointer.
    QPointer<QMenu> shown;
    QObject::connect(app.get(), &PlioApp::menuShown, [&](QMenu* menu) { shown = menu; });
    QTest::mouseClick(window.menuButton(), Qt::LeftButton);
    // No wait before this check: the signal has to be emitted while the click is being handled.
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }, 5000));
    // The same items as the tray's menu, built the same way.
    const std::unique_ptr<QMenu> reference = app->buildMenu();
    QStringList expected;
    QStringList got;
    for (QAction* action : reference->actions()) {
        expected << action->text();
    }
    for (QAction* action : shown->actions()) {
        got << action->text();
    }
    EXPECT_EQ(got, expected);
    // Both values are in screen coordinates; mapToGlobal of 0,0 gives the button's top edge.
    EXPECT_GE(shown->geometry().top(), window.menuButton()->mapToGlobal(QPoint(0, 0)).y());
    shown->close();
}

TEST_F(ControlWindowTest, TheMenuItemsActOnTheWindow) {
    ControlWindow& window = launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPointer<QMenu> shown;
    QObject::connect(app.get(), &PlioApp::menuShown, [&](QMenu* menu) { shown = menu; });
    QTest::mouseClick(window.menuButton(), Qt::LeftButton);
    ASSERT_NE(shown, nullptr);
    QAction* record = nullptr;
    for (QAction* action : shown->actions()) {
        // Found by its translated text, so the lookup works in whichever language L returns.
        if (action->text() == QString::fromStdString(L("Quay cả màn hình (⌃⌥R)"))) {
            record = action;
        }
    }
    ASSERT_NE(record, nullptr);
    // Triggers the action directly, without a click on the menu, and the countdown must begin
    // before the call returns. TearDown cancels it.
    record->trigger();
    EXPECT_EQ(app->phase(), Phase::countdown);
    EXPECT_EQ(window.titleLabel()->text(), QStringLiteral(" 3 "));
    shown->close();
}

TEST_F(ControlWindowTest, ActivatingBringsAClosedOrMinimisedWindowBack) {
    ControlWindow& window = launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Closing only hides the window. The same object must come back, as the reference is used
    // again below.
    window.close();
    ASSERT_FALSE(window.isVisible());
    app->activate();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));

    window.showMinimized();
    // Minimising goes through the window system and may take effect later, so both directions are
    // polled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 5000));
    app->activate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized() && window.isVisible(); }, 5000));
}

TEST_F(ControlWindowTest, TheHotKeyPathDrivesTheWindowToo) {
    // With 1 ms steps the countdown is over almost at once.
    ControlWindow& window = launch(1ms);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(bool(world->hotKeyAction));
    // Calls the action the app handed to the fake registration, so no key is pressed. The same
    // action starts a recording when idle and stops it when recording.
    world->hotKeyAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    EXPECT_EQ(window.titleLabel()->text(), QString::fromUtf8("● 0:00"));
    EXPECT_TRUE(window.stopButton()->isVisible());
    world->hotKeyAction();
    EXPECT_EQ(app->phase(), Phase::idle);
    // The stop runs apart from the phase change, so its count can lag behind the idle phase.
    EXPECT_TRUE(QTest::qWaitFor([&] { return world->stops() == 1; }, 5000));
    EXPECT_TRUE(window.recordButton()->isVisible());
}

// A tray item is one small icon among others: the first launch says where it is and how
// to start, once. The control window says it by itself.
TEST_F(ControlWindowTest, TheFirstLaunchWithATraySaysOnceWhereTheAppIs) {
    launch();
    EXPECT_TRUE(world->notifications.empty());
    world->trayAvailable = true;
    for (int launchNumber = 0; launchNumber < 2; ++launchNumber) {
        app.reset();
        app = std::make_unique<PlioApp>(world->services(m_step), *defaults);
        app->launch();
    }
    ASSERT_EQ(world->notifications.size(), 1u);
    EXPECT_EQ(world->notifications[0].first, L("ZinPlio đang chạy trong khay hệ thống"));
    EXPECT_NE(world->notifications[0].second.find("Ctrl+Alt+R"), std::string::npos)
        << "the key is named where it is bound";
}

TEST_F(ControlWindowTest, ATrayThatComesOrGoesIsFollowedAlsoWhileRecording) {
    ControlWindow& window = launch(1ms);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    world->trayAvailable = true; // a panel started after us
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->statusItem() != nullptr; }, 5000));
    EXPECT_EQ(app->controlWindow(), nullptr);
    EXPECT_TRUE(app->statusItem()->isVisible());

    app->startDisplayAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    world->trayAvailable = false; // the panel went away
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->controlWindow() != nullptr; }, 5000));
    EXPECT_EQ(app->statusItem(), nullptr);
    ControlWindow* standIn = app->controlWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(standIn));
    EXPECT_TRUE(standIn->titleLabel()->text().startsWith(QString::fromUtf8("●")));
    standIn->stopButton()->click();
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return world->stops() == 1; }, 5000));
}

// A portal's desktop: its dialog picks the screen, and its cast shows every window.
class PortalControlWindowTest : public ControlWindowTest {
protected:
    void SetUp() override {
        ControlWindowTest::SetUp();
        world->abilities = {false, CaptureAbilities::Pointer::withFrames, true, false, true, false};
        world->prepare = [this](const RecordingTarget&) { dialog.wait(); };
        // Said once at the first start: not what these tests look at.
        defaults->setBool("PointerLimitsExplained", true);
    }
    test::Gate dialog;
};

TEST_F(PortalControlWindowTest, TheCountdownFollowsTheDialogAndTheWindowLeavesTheRecordedScreen) {
    ControlWindow& window = launch(100ms);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // No key reaches the app here: the button does not promise one.
    EXPECT_EQ(window.recordButton()->text(), QString::fromStdString(L("Quay cả màn hình")));
    QTest::mouseClick(window.recordButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->prepares() == 1; }, 5000));
    // The dialog is up: no countdown behind it, and a second press starts nothing.
    QTest::qWait(250);
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_EQ(app->countdownValue(), 0);
    app->startDisplayAction();
    EXPECT_EQ(world->prepares(), 1);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::countdown; }, 5000));
    EXPECT_EQ(app->countdownValue(), 3);
    EXPECT_TRUE(window.isVisible()) << "the countdown is shown in the window";
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    ASSERT_EQ(world->starts().size(), 1u);
    EXPECT_FALSE(window.isVisible()) << "the window is in every picture of the cast";
    EXPECT_EQ(world->discards(), 0);

    // Launched again (the launcher's icon): the recording stops and the window is back.
    app->activate();
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->editorShown.size() == 1; }, 5000));
    EXPECT_EQ(world->stops(), 1);
    EXPECT_TRUE(world->alerts.empty());
}

TEST_F(PortalControlWindowTest, TheDesktopEndingTheCastIsAStopAndACancelledCountdownLetsGo) {
    dialog.open();
    ControlWindow& window = launch(50ms);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Cancelled during the countdown: what the dialog settled is let go of.
    app->startDisplayAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::countdown; }, 5000));
    window.stopButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->discards() == 1; }, 5000));
    EXPECT_TRUE(world->starts().empty());

    // The desktop's own "stop sharing" ends the recording as a stop, not a failure.
    app->startDisplayAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == Phase::recording; }, 5000));
    EXPECT_FALSE(window.isVisible());
    world->recorderOnError(std::make_exception_ptr(
        CaptureError(CaptureErrorCode::endedByDesktop, "The desktop stopped sharing the screen.")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->editorShown.size() == 1; }, 5000));
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(world->stops(), 1);
    EXPECT_TRUE(world->alerts.empty());
    EXPECT_EQ(world->discards(), 1);

    // Closing the dialog is no failure either: back to idle, nothing said.
    world->prepare = [](const RecordingTarget&) {
        throw CaptureError(CaptureErrorCode::chooserCancelled, "closed");
    };
    app->startDisplayAction();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return world->prepares() == 3 && !app->isStarting(); }, 5000));
    QTest::qWait(150);
    EXPECT_EQ(app->phase(), Phase::idle);
    EXPECT_EQ(world->starts().size(), 1u);
    EXPECT_TRUE(world->alerts.empty());
}

// Where no key reaches the app, it offers the desktop's own shortcut once.
TEST_F(PortalControlWindowTest, TheDesktopShortcutIsOfferedOnceAndThenPromised) {
    dialog.open();
    world->shortcutsEditable = true;
    world->alertAnswer = 0; // "Thêm phím tắt"
    ControlWindow& window = launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->shortcutAdds == 1; }, 5000));
    ASSERT_EQ(world->alerts.size(), 1u);
    EXPECT_EQ(world->alerts[0].buttons,
              (std::vector<std::string>{L("Thêm phím tắt"), L("Để sau")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return window.recordButton()->text() ==
                   QString::fromStdString(L("Quay cả màn hình (⌃⌥R)"));
        },
        5000));
    EXPECT_EQ(app->buildMenu()->actions().first()->text(),
              QString::fromStdString(L("Quay cả màn hình (⌃⌥R)")));

    // Another launch: the shortcut is there, nothing is asked again.
    app.reset();
    app = std::make_unique<PlioApp>(world->services(m_step), *defaults);
    app->launch();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app->buildMenu()->actions().first()->text() ==
                   QString::fromStdString(L("Quay cả màn hình (⌃⌥R)"));
        },
        5000));
    EXPECT_EQ(world->alerts.size(), 1u);
    EXPECT_EQ(world->shortcutAdds, 1);
}

TEST_F(PortalControlWindowTest, WithoutAnEditableShortcutTheWayIsSaidOnceAndNoKeyPromised) {
    dialog.open();
    world->shortcutsEditable = false;
    ControlWindow& window = launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->alerts.size() == 1; }, 5000));
    EXPECT_TRUE(world->alerts[0].buttons.empty());
    EXPECT_NE(world->alerts[0].informative.find("zinplio --toggle-recording"), std::string::npos);
    EXPECT_EQ(world->shortcutAdds, 0);
    EXPECT_EQ(window.recordButton()->text(), QString::fromStdString(L("Quay cả màn hình")));
    app.reset();
    app = std::make_unique<PlioApp>(world->services(m_step), *defaults);
    app->launch();
    QTest::qWait(300);
    EXPECT_EQ(world->alerts.size(), 1u);
}

} // namespace
} // namespace zin
