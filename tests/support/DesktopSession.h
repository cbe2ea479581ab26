// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests that run inside a desktop of their own share (tests/wayland/ inside
// scripts/wayland-desktop.sh, tests/kde/ inside scripts/kde-desktop.sh): the session
// folder, the programs built beside the test, polling, D-Bus properties on the session
// bus, and a tray item read as a StatusNotifierItem host reads it.
//
// Everything here is called on the test's thread; the D-Bus calls block, each for at most
// 3 s, and a value that cannot be read comes back empty rather than throwing.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace zin::test {

// The session folder named by the environment variable `variable` (which the desktop's
// script sets), none when it is unset or empty: outside that desktop.
std::optional<std::filesystem::path> sessionFolder(const char* variable);

// The folder of this test program (zinplio, zinplio-record and zinplio-export are built
// beside it).
std::filesystem::path programDir();

// Polls `condition` every 100 ms until it holds or `limit` has passed; asks once more at
// the end.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A D-Bus property of the session bus, invalid when it cannot be read.
QVariant property(const QString& service, const QString& path, const QString& interface,
                  const QString& name);

// One StatusNotifierItem registered with the tray watcher (org.kde.StatusNotifierWatcher).
struct TrayItem {
    QString service;
    QString path;

    // The item that a watcher's entry names: "service/path", or the service alone for an
    // item at /StatusNotifierItem.
    static TrayItem fromEntry(const QString& entry);

    // A property of org.kde.StatusNotifierItem, invalid when it cannot be read.
    QVariant get(const QString& name) const;
    // The tooltip's title (the ToolTip property is (s icon, a(iiay) pixmaps, s title,
    // s text)); empty when there is none.
    QString toolTipTitle() const;
    // The largest icon picture's width (IconPixmap is a(iiay)), 0 when there is none.
    int iconWidth() const;
};

// The watcher's entries (RegisteredStatusNotifierItems), in its order; none when it
// cannot be asked.
QStringList registeredTrayItems();

} // namespace zin::test
