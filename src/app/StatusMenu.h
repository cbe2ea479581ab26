// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "i18n/AppLanguage.h"

#include <QMenu>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>

namespace zin {

// The status menu's items as they are when it opens.
struct StatusMenuState {
    bool hotKeyShown = false; // the record item names Ctrl+Alt+R
    bool systemAudio = false;
    bool microphone = false;
    bool latestAvailable = false; // "edit the latest recording" can open one
    bool launchAtLogin = false;
    AppLanguage language = AppLanguage::system;
    std::string version;
};

// What the menu's items do; each is called on the main thread when its item is chosen.
struct StatusMenuActions {
    std::function<void()> recordScreen;
    std::function<void()> recordWindow;
    std::function<void()> toggleSystemAudio;
    std::function<void()> toggleMicrophone;
    std::function<void()> openLatest;
    std::function<void()> openOther;
    std::function<void()> revealFolder;
    std::function<void()> toggleLaunchAtLogin;
    std::function<void(const QVariant& language)> setLanguage; // the language's raw value
    std::function<void()> about;
    // Adds the update check's items, where the build has one (may be empty).
    std::function<void(QMenu&)> addUpdateItems;
};

// The tray's (or the control window's) menu, in the texts of the language in force. The
// actions are connected through `context`: they stop when it goes. Quit is the
// application's own. Main thread.
std::unique_ptr<QMenu> buildStatusMenu(const StatusMenuState& state,
                                       const StatusMenuActions& actions, QObject* context);

} // namespace zin
