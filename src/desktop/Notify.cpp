// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/Notify.h"

#include "base/Bundle.h"
#include "base/StringConversion.h"
#include "capture/source/OwnPlayback.h"
#include "desktop/SoundTheme.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace zin::Notify {

namespace {

// A daemon that has not answered by then is treated as refusing.
constexpr int replyTimeoutMs = 10000;

} // namespace

void send(const QDBusConnection& bus, const QString& service, const std::string& title,
          const std::string& body, bool sound, std::function<void()> fallbackSound) {
    // While a recording takes the computer's sound, neither the daemon's sound nor ours
    // plays: it would land in the recording.
    if (OwnPlayback::held()) {
        sound = false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (sound) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    const QString appName = qs(Bundle::main().infoString("CFBundleName").value_or("ZinPlio"));
    // replaces_id 0 asks for a new notification every time; expire_timeout -1 leaves
    // the display time to the daemon.
    call << appName << uint(0) << QString() << qs(title) << qs(body) << QStringList() << hints
         << int(-1);

    if (!bus.isConnected()) {
        // No session bus at all: a pending call on it would never finish, so answer the
        // refusal here, still from the event loop rather than inside send.
        if (sound && fallbackSound) {
            QTimer::singleShot(0, QCoreApplication::instance(), std::move(fallbackSound));
        }
        return;
    }
    const QDBusPendingCall pending = bus.asyncCall(call, replyTimeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(pending, QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [sound, fallback = std::move(fallbackSound)](QDBusPendingCallWatcher* w) {
                         if (w->isError() && sound && fallback) {
                             fallback();
                         }
                         w->deleteLater();
                     });
}

void send(const std::string& title, const std::string& body, bool sound) {
    send(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.Notifications"), title,
         body, sound, [] { SoundTheme::play("complete"); });
}

} // namespace zin::Notify
