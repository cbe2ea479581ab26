// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <string>

namespace zin::Notify {

// Posts a desktop notification with `title` and `body` through the session bus's
// notification service (org.freedesktop.Notifications.Notify). Every call is a new
// notification (replaces_id 0), so two identical calls show two notifications; the
// application name is the bundle's "CFBundleName". With `sound` the notification asks
// for the theme's message sound.
//
// Main thread, with a Qt application object. Returns at once: the call is sent
// asynchronously and nothing here waits for the daemon. When the daemon refuses the
// notification or there is none (no bus, no service, an error or no answer within
// 10 s) and `sound` was true, the sound theme's "complete" event plays instead, started
// from the main thread; with `sound` false a refusal has no effect. While an
// OwnPlayback hold lives (a recording takes the computer's sound) `sound` counts as
// false. Never throws.
void send(const std::string& title, const std::string& body, bool sound);

// send() on an explicit bus and service name, with `fallbackSound` called (on the
// calling thread's event loop) in place of the theme sound. For tests.
void send(const QDBusConnection& bus, const QString& service, const std::string& title,
          const std::string& body, bool sound, std::function<void()> fallbackSound);

} // namespace zin::Notify
