// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QRandomGenerator>
#include <QString>

// What every exchange with the desktop portal shares: its names, and the path of the
// Request object a call made with a handle_token answers on.
namespace zin::portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// A fresh handle_token (or session_handle_token).
inline QString newToken() {
    return QStringLiteral("zinplio%1").arg(QRandomGenerator::global()->generate());
}

// The path the portal gives the request of `token` from this connection:
// .../request/SENDER/TOKEN, SENDER being the unique name without ':' and with '_' for '.'.
inline QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    sender.remove(0, 1);
    sender.replace('.', '_');
    return kPath + QStringLiteral("/request/") + sender + '/' + token;
}

} // namespace zin::portal
