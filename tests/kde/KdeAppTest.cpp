// SPDX-License-Identifier: GPL-3.0-or-later
// The app itself on the headless Plasma desktop (scripts/kde-desktop.sh): its tray item
// is a StatusNotifierItem that Plasma's watcher (kded's module) lists, and Control-Alt-R
// reaches it through the desktop's GlobalShortcuts portal, pressed as a keyboard would.
#include "backends/portal/PortalScreenCaptureBackend.h"
#include "base/UserDefaults.h"
#include "kde/KWinInput.h"
#include "kde/KdeSession.h"
#include "support/DesktopSession.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace zin {
namespace {

using namespace std::chrono_literals;
using test::programDir;
using test::property;
using test::TrayItem;
using test::waitFor;

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kAppTitle = QStringLiteral("ZinPlio");

// The registered item whose Id is `id`. The KDE portal adds an item of its own while a
// screen cast runs, so the app's is found by its Id, not by being the only one.
std::optional<TrayItem> itemWithID(const QString& id) {
    for (const QString& entry : test::registeredTrayItems()) {
        const TrayItem item = TrayItem::fromEntry(entry);
        if (item.get(QStringLiteral("Id")).toString() == id) {
            return item;
        }
    }
    return std::nullopt;
}

void startApp(QProcess& app) {
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QString::fromStdString((programDir() / "zinplio").string()), {});
    ASSERT_TRUE(app.waitForStarted(5000));
}

void quitApp(QProcess& app) {
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(15000)) << "the app did not quit";
}

class KdeApp : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_KDE_SESSION();
        // As a panel would: without a host Qt sees no tray.
        ASSERT_TRUE(test::kde::registerTrayHost());
        ASSERT_TRUE(property(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                             QStringLiteral("IsStatusNotifierHostRegistered"))
                        .toBool());
    }
};

TEST_F(KdeApp, TheTrayItemIsListedByPlasmasWatcherWhileTheAppRuns) {
    QProcess app;
    startApp(app);
    std::optional<TrayItem> item;
    ASSERT_TRUE(waitFor([&] { return (item = itemWithID(kAppTitle)).has_value(); }, 30s))
        << "the watcher lists no item of the app; items: "
        << test::registeredTrayItems().join(' ').toStdString();
    EXPECT_EQ(item->get(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(item->get(QStringLiteral("Title")).toString(), kAppTitle);
    EXPECT_EQ(item->toolTipTitle(), kAppTitle);
    EXPECT_GT(item->iconWidth(), 0);

    // The watcher follows the app away.
    quitApp(app);
    EXPECT_TRUE(waitFor([] { return !itemWithID(kAppTitle); }, 10s))
        << "the item stayed listed after the app quit";
}

// The key as kglobalaccel (inside KWin) has bound it for the portal, in Qt's key codes,
// or none: each of its components (one per portal session token) is asked.
std::optional<int> desktopKeyOf(const QString& action) {
    QDBusMessage list = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
        QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents"));
    const QDBusMessage components = QDBusConnection::sessionBus().call(list, QDBus::Block, 3000);
    if (components.type() != QDBusMessage::ReplyMessage || components.arguments().isEmpty()) {
        return std::nullopt;
    }
    QList<QDBusObjectPath> paths;
    qvariant_cast<QDBusArgument>(components.arguments().first()) >> paths;
    for (const QDBusObjectPath& path : paths) {
        const QString component =
            property(QStringLiteral("org.kde.kglobalaccel"), path.path(),
                     QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("uniqueName"))
                .toString();
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
            QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("shortcut"));
        ask << QStringList{component, action, QString(), QString()};
        const QDBusMessage keys = QDBusConnection::sessionBus().call(ask, QDBus::Block, 3000);
        if (keys.type() != QDBusMessage::ReplyMessage || keys.arguments().isEmpty()) {
            continue;
        }
        QList<int> codes;
        qvariant_cast<QDBusArgument>(keys.arguments().first()) >> codes;
        if (!codes.isEmpty() && codes.first() != 0) {
            return codes.first();
        }
    }
    return std::nullopt;
}

// The GlobalShortcuts sessions the portal holds now: their paths, from the portal's
// object tree (…/session/SENDER/TOKEN).
QStringList portalSessions() {
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    auto children = [&](const QString& path) {
        QDBusMessage introspect = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
            QStringLiteral("Introspect"));
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(introspect, QDBus::Block, 3000);
        QStringList names;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return names;
        }
        static const QRegularExpression node(QStringLiteral("<node name=\"([^\"]+)\""));
        for (auto match = node.globalMatch(reply.arguments().first().toString());
             match.hasNext();) {
            names << path + '/' + match.next().captured(1);
        }
        return names;
    };
    QStringList sessions;
    for (const QString& sender :
         children(QStringLiteral("/org/freedesktop/portal/desktop/session"))) {
        sessions << children(sender);
    }
    return sessions;
}

QString tip(const std::optional<TrayItem>& item) {
    return item ? item->toolTipTitle() : QString();
}

// Control-Alt-R, pressed on the keyboard KWin sees.
void pressTheHotKey(test::KWinInput& input) {
    constexpr int leftCtrl = 29;
    constexpr int leftAlt = 56;
    constexpr int keyR = 19;
    input.chord({leftCtrl, leftAlt, keyR});
}

// Starts the app and waits until its tray item is listed and the desktop holds its
// Control-Alt-R for a portal session that is there now.
std::optional<TrayItem> startAppWithItsKey(QProcess& app, const QStringList& sessionsBefore) {
    startApp(app);
    std::optional<TrayItem> item;
    if (!waitFor([&] { return (item = itemWithID(kAppTitle)).has_value(); }, 30s)) {
        ADD_FAILURE() << "the app registered no tray item";
        return std::nullopt;
    }
    const bool sessionOpened = waitFor(
        [&] {
            for (const QString& session : portalSessions()) {
                if (!sessionsBefore.contains(session)) {
                    return true;
                }
            }
            return false;
        },
        20s);
    if (!sessionOpened) {
        ADD_FAILURE() << "the app opened no GlobalShortcuts session";
        return std::nullopt;
    }
    // The app knows its session from the portal's answer, a moment after the portal has
    // made it; a press before that is not the app's yet.
    std::this_thread::sleep_for(500ms);
    static constexpr int ctrlAltR =
        0x04000000 | 0x08000000 | 0x52; // Qt::CTRL | Qt::ALT | Qt::Key_R
    if (!waitFor([] { return desktopKeyOf(QStringLiteral("toggle-recording")) == ctrlAltR; },
                 10s)) {
        ADD_FAILURE() << "the desktop bound no Ctrl+Alt+R for the app";
        return std::nullopt;
    }
    return item;
}

// Plasma 5.27's GlobalShortcuts portal binds only the shortcuts CreateSession's options
// carry, and keeps a session's keys under the session's token after the session ends:
// the key works at the first launch and at the next.
//
// Screen casts of KWin 5.27's virtual output deliver no pictures, so the recording the
// key starts here holds no frame: what is checked is the app's state as its tray item
// shows it (idle, the countdown, recording), not a movie. The stop then fails with the
// recorder's "no frames" alert, which nobody closes.
TEST_F(KdeApp, ControlAltRStartsTheCountdownAndStopsAtEveryLaunch) {
    // The screen remembered (no dialog: the KDE portal's own cannot load without
    // Plasma's QML), and the once-only words about the pointer already said.
    const std::string token = test::kde::grantScreenCast();
    ASSERT_FALSE(token.empty()) << "the permission store took no grant";
    UserDefaults::standard().setString(PortalScreenCaptureBackend::restoreTokenKey, token);
    UserDefaults::standard().setBool("PointerLimitsExplained", true);
    test::KWinInput input;

    // The first launch: the key starts the countdown, and cancels it.
    {
        QProcess app;
        const std::optional<TrayItem> item = startAppWithItsKey(app, portalSessions());
        ASSERT_TRUE(item);
        ASSERT_EQ(item->toolTipTitle(), kAppTitle);
        pressTheHotKey(input);
        ASSERT_TRUE(waitFor([&] { return tip(item) != kAppTitle && !tip(item).isEmpty(); }, 20s))
            << "the key started nothing";
        const QString counting = tip(item);
        pressTheHotKey(input);
        ASSERT_TRUE(waitFor([&] { return tip(item) == kAppTitle; }, 20s))
            << "the second press did not end what the first began (" << counting.toStdString()
            << "); tooltip: " << tip(item).toStdString();
        quitApp(app);
    }
    ASSERT_TRUE(waitFor([] { return portalSessions().isEmpty(); }, 10s))
        << "the app's session outlived it";

    // A later launch: the same key, now through a recording.
    QProcess app;
    const std::optional<TrayItem> item = startAppWithItsKey(app, {});
    ASSERT_TRUE(item);
    pressTheHotKey(input);
    ASSERT_TRUE(waitFor([&] { return tip(item).startsWith(QStringLiteral("●")); }, 30s))
        << "no recording shown after the countdown; tooltip: " << tip(item).toStdString();
    pressTheHotKey(input);
    ASSERT_TRUE(waitFor([&] { return tip(item) == kAppTitle; }, 20s))
        << "the key did not stop the recording; tooltip: " << tip(item).toStdString();
    EXPECT_EQ(app.state(), QProcess::Running) << "the app quit";
    quitApp(app);
}

} // namespace
} // namespace zin
