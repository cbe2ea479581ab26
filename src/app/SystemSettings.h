// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/PlioAppServices.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zin::SystemSettings {

// A settings program and its fixed arguments.
struct Command {
    QString program;
    QStringList arguments;
    bool operator==(const Command&) const = default;
};

// The desktop settings program that manages `page`, found through `findExecutable`
// (a program name -> its path, empty when not installed): GNOME's privacy panel for
// screen recording and its microphone panel; else KDE's sound module for the
// microphone; none otherwise. X11 itself keeps no permission for screen capture, so
// the screen page is only the closest the desktop offers.
std::optional<Command> commandFor(SettingsPage page,
                                  const std::function<QString(const QString&)>& findExecutable);

// Starts commandFor(page) with the programs found on PATH, detached; nothing when none
// is installed. Main thread.
void open(SettingsPage page);

} // namespace zin::SystemSettings
