// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SystemSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace zin::SystemSettings {

std::optional<Command> commandFor(SettingsPage page,
                                  const std::function<QString(const QString&)>& findExecutable) {
    // Fixed program names and arguments only: nothing from outside reaches the command.
    const QString gnome = findExecutable(QStringLiteral("gnome-control-center"));
    if (!gnome.isEmpty()) {
        return Command{gnome,
                       {page == SettingsPage::microphone ? QStringLiteral("microphone")
                                                         : QStringLiteral("privacy")}};
    }
    // KDE keeps no screen-capture permission on X11; its sound module manages the
    // microphone.
    const QString kde = findExecutable(QStringLiteral("systemsettings"));
    if (!kde.isEmpty() && page == SettingsPage::microphone) {
        return Command{kde, {QStringLiteral("kcm_pulseaudio")}};
    }
    return std::nullopt;
}

void open(SettingsPage page) {
    const std::optional<Command> command =
        commandFor(page, [](const QString& name) { return QStandardPaths::findExecutable(name); });
    if (command) {
        QProcess::startDetached(command->program, command->arguments);
    }
}

} // namespace zin::SystemSettings
