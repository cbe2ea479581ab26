// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the KDE tests share: the session of scripts/kde-desktop.sh (a headless KWin, the
// desktop portal with its KDE backend, kded's tray watcher), and a few things they ask
// of it over D-Bus. What they share with the Wayland tests is in support/DesktopSession.h.

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zin::test::kde {

// The session folder (ZIN_KDE_SESSION), none outside scripts/kde-desktop.sh.
std::optional<std::filesystem::path> session();

#define REQUIRE_KDE_SESSION()                                                                      \
    if (!zin::test::kde::session()) {                                                              \
        GTEST_SKIP() << "runs only inside scripts/kde-desktop.sh";                                 \
    }

// A window as KWin knows it: its internal id (the "{uuid}" the KDE portal names windows
// by), its application and its frame on the desktop.
struct KWinWindow {
    QString id;
    QString resourceClass;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The windows KWin manages now (a script of KWin prints them into its log).
std::vector<KWinWindow> kwinWindows();

// Stores in the portal's permission store what the KDE portal stores after the user
// allowed a screen cast and asked for it to be remembered: a grant of the whole screen
// (the output at 0,0), or of the window `windowID`. Returns the restore token that
// starts a cast of it without a dialog (with persist_mode 2); empty when the store
// refused.
std::string grantScreenCast(const std::optional<QString>& windowID = std::nullopt);

// Registers this process as a tray host (as a panel would) with the tray watcher, so
// that Qt applications see a system tray. False when the watcher refused.
bool registerTrayHost();

} // namespace zin::test::kde
