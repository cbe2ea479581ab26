// SPDX-License-Identifier: GPL-3.0-or-later
// The app itself on the headless Wayland desktop: its tray item is a StatusNotifierItem
// that a host reads over D-Bus, and `zinplio --toggle-recording` (what a desktop
// shortcut runs where no global key reaches the app) starts and stops a recording made
// through the portal.
#include "backends/portal/PortalScreenCaptureBackend.h"
#include "base/UserDefaults.h"
#include "recording/PlioFolders.h"
#include "recording/PlioRecording.h"
#include "support/DesktopSession.h"
#include "wayland/MovieFrames.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace zin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::programDir;
using test::TrayItem;
using test::waitFor;

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

std::optional<fs::path> session() {
    return test::sessionFolder("ZIN_WAYLAND_SESSION");
}

std::optional<TrayItem> registeredItem() {
    const QStringList items = test::registeredTrayItems();
    if (items.isEmpty()) {
        return std::nullopt;
    }
    return TrayItem::fromEntry(items.first());
}

int runApp(const QStringList& arguments) {
    QProcess command;
    command.start(QString::fromStdString((programDir() / "zinplio").string()), arguments);
    if (!command.waitForFinished(10000)) {
        command.kill();
        return -1;
    }
    return command.exitCode();
}

// Puts the session's remembered screen-cast grant into the app's defaults (the app runs
// with this process's folders) and returns its token, empty when the session has none.
// The once-only words (what this desktop cannot see, the offer of a desktop shortcut)
// are marked said: they would hold up the start.
std::string grantTheAppTheSessionsCast() {
    std::string token;
    std::ifstream(*session() / "restore-token") >> token;
    if (!token.empty()) {
        UserDefaults::standard().setString(PortalScreenCaptureBackend::restoreTokenKey, token);
        UserDefaults::standard().setBool("PointerLimitsExplained", true);
        UserDefaults::standard().setBool("DesktopShortcutOffered", true);
    }
    return token;
}

TEST(WaylandApp, TheTrayItemShowsTheRecordingThatTheCommandStartsAndStops) {
    if (!session()) {
        GTEST_SKIP() << "runs only inside scripts/wayland-desktop.sh";
    }
    ASSERT_FALSE(grantTheAppTheSessionsCast().empty())
        << "the session has no remembered screen-cast grant";

    // A tray host, as a panel would register one: without it Qt sees no tray.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(::getpid());
    ASSERT_TRUE(bus.registerService(host));
    QDBusMessage registerHost =
        QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                       QStringLiteral("RegisterStatusNotifierHost"));
    registerHost << host;
    ASSERT_EQ(bus.call(registerHost, QDBus::Block, 3000).type(), QDBusMessage::ReplyMessage);

    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QString::fromStdString((programDir() / "zinplio").string()), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    std::optional<TrayItem> item;
    ASSERT_TRUE(waitFor([&] { return (item = registeredItem()).has_value(); }, 20s))
        << "the app registered no tray item";
    EXPECT_EQ(item->get(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(item->toolTipTitle(), QStringLiteral("ZinPlio"));
    EXPECT_GT(item->iconWidth(), 0);

    // The shortcut's command: the countdown, then the recording, shown by the item.
    ASSERT_EQ(runApp({QStringLiteral("--toggle-recording")}), 0);
    ASSERT_TRUE(waitFor([&] { return item->toolTipTitle().startsWith(QStringLiteral("●")); }, 20s))
        << "no recording shown; tooltip: " << item->toolTipTitle().toStdString();
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(runApp({QStringLiteral("--toggle-recording")}), 0);
    ASSERT_TRUE(waitFor([&] { return item->toolTipTitle() == QStringLiteral("ZinPlio"); }, 20s));
    std::optional<fs::path> recording;
    ASSERT_TRUE(waitFor([&] { return (recording = PlioFolders::latest()).has_value(); }, 20s))
        << "no finished recording";
    EXPECT_GT(fs::file_size(*recording / "video.mov"), 0u);

    app.terminate();
    EXPECT_TRUE(app.waitForFinished(15000));
    bus.unregisterService(host);
}

bool nameHasOwner(const QString& name) {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

// No panel hosts tray items here (plain GNOME): the app opens its control window
// instead, registers no item, and records all the same.
TEST(WaylandAppWithoutTray, RecordsThroughTheCommandWithNoTrayItem) {
    if (!session()) {
        GTEST_SKIP() << "runs only inside scripts/wayland-desktop.sh";
    }
    ASSERT_FALSE(grantTheAppTheSessionsCast().empty())
        << "the session has no remembered screen-cast grant";

    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QString::fromStdString((programDir() / "zinplio").string()), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(waitFor([] { return nameHasOwner(QStringLiteral("zin.plio")); }, 20s))
        << "the app did not come up";
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(registeredItem().has_value());

    ASSERT_EQ(runApp({QStringLiteral("--toggle-recording")}), 0);
    std::this_thread::sleep_for(6s); // the countdown, then two seconds of recording
    ASSERT_EQ(runApp({QStringLiteral("--toggle-recording")}), 0);
    std::optional<fs::path> recording;
    ASSERT_TRUE(waitFor([&] { return (recording = PlioFolders::latest()).has_value(); }, 20s))
        << "no finished recording";
    EXPECT_GT(fs::file_size(*recording / "video.mov"), 0u);
    EXPECT_TRUE(app.state() == QProcess::Running) << "the app quit";

    app.terminate();
    EXPECT_TRUE(app.waitForFinished(15000));
}

int servicePID(const std::string& name) {
    std::ifstream in(*session() / "pids" / name);
    int pid = 0;
    in >> pid;
    return pid;
}

// A recording of the whole screen by zinplio-record (which shows no window): its folder.
std::optional<fs::path> recordWithTheTool() {
    QProcess record;
    record.start(QString::fromStdString((programDir() / "zinplio-record").string()),
                 {QStringLiteral("--seconds"), QStringLiteral("2")});
    if (!record.waitForFinished(30000) || record.exitCode() != 0) {
        ADD_FAILURE() << "zinplio-record: " << record.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return fs::path(record.readAllStandardOutput().trimmed().toStdString());
}

std::shared_ptr<PixelBuffer> lastFrame(const fs::path& folder) {
    const test::Decoded video = test::decodeVideo(folder / "video.mov");
    return video.frames.empty() ? nullptr : video.frames.back();
}

void startApp(QProcess& app) {
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QString::fromStdString((programDir() / "zinplio").string()), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(waitFor([] { return nameHasOwner(QStringLiteral("zin.plio")); }, 20s))
        << "the app did not come up";
    std::this_thread::sleep_for(1500ms); // its control window is drawn
}

void quitApp(QProcess& app) {
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(15000));
    waitFor([] { return !nameHasOwner(QStringLiteral("zin.plio")); }, 10s);
}

// The cast shows every window on the screen, so while the tray-less app records the
// screen its control window is off it; the desktop's own end of the cast is how the
// user stops then, and it leaves a whole recording.
TEST(WaylandAppOwnWindow, TheControlWindowIsInNoPictureAndTheDesktopsStopFinishes) {
    if (!session()) {
        GTEST_SKIP() << "runs only inside scripts/wayland-desktop.sh";
    }
    ASSERT_FALSE(grantTheAppTheSessionsCast().empty())
        << "the session has no remembered screen-cast grant";

    // The screen as a recording sees it without our window, then with the idle app's
    // control window on it.
    const std::optional<fs::path> bare = recordWithTheTool();
    ASSERT_TRUE(bare);
    std::shared_ptr<PixelBuffer> without;
    std::shared_ptr<PixelBuffer> with;
    std::optional<fs::path> shown;
    {
        QProcess app;
        startApp(app);
        shown = recordWithTheTool();
        quitApp(app);
        ASSERT_TRUE(shown);
        without = lastFrame(*bare);
        with = lastFrame(*shown);
        ASSERT_TRUE(without && with);
    }
    const long windowArea = test::differingPixels(*without, *with);
    ASSERT_GT(windowArea, 5000) << "the control window was not on the screen";

    // The app's own recording of the screen, ended by the desktop.
    QProcess app;
    startApp(app);
    ASSERT_EQ(runApp({QStringLiteral("--toggle-recording")}), 0);
    std::this_thread::sleep_for(6500ms); // the countdown, then three seconds of recording
    ASSERT_EQ(::kill(servicePID("portal-gnome"), SIGKILL), 0);
    std::optional<fs::path> recording;
    ASSERT_TRUE(waitFor(
        [&] {
            recording = PlioFolders::latest();
            return recording && recording->filename() != bare->filename() &&
                   recording->filename() != shown->filename() &&
                   fs::exists(*recording / "track.json");
        },
        20s))
        << "the desktop's end of the cast left no finished recording";
    EXPECT_TRUE(app.state() == QProcess::Running) << "the app quit";
    const PlioRecording loaded = PlioRecording::load(*recording);
    EXPECT_GT(loaded.duration, 2.0);

    const test::Decoded video = test::decodeVideo(*recording / "video.mov");
    ASSERT_GT(video.frames.size(), 30u);
    for (std::size_t i = 0; i < video.frames.size(); ++i) {
        ASSERT_LT(test::differingPixels(*video.frames[i], *without), windowArea / 10)
            << "our window is in the picture at " << video.times[i] << " s";
    }
    quitApp(app);
}

} // namespace
} // namespace zin
