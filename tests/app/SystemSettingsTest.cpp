// SPDX-License-Identifier: GPL-3.0-or-later
// Which settings program the permission alerts start.
#include "app/SystemSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zin {
namespace {

// Runs SystemSettings::commandFor over a table of pages and fake program lookups, so the result
// does not depend on what the machine has installed. With both programs present the first row
// expects gnome-control-center; the last two expect no command at all.
TEST(SystemSettingsTest, PicksTheInstalledDesktopsPageWithFixedArguments) {
    const auto installed = [](std::vector<QString> names) {
        // Captures names by copy because the returned lambda outlives the parameter. With only
        // systemsettings listed, that name gives /usr/bin/systemsettings and gnome-control-center
        // gives an empty string, meaning not found.
        return [names](const QString& program) {
            return std::find(names.begin(), names.end(), program) != names.end()
                       ? QStringLiteral("/usr/bin/") + program
                       : QString();
        };
    };
    using C = SystemSettings::Command;
    const struct {
        std::function<QString(const QString&)> find;
        SettingsPage page;
        std::optional<C> expected;
    } cases[] = {
        {installed({"gnome-control-center", "systemsettings"}), SettingsPage::screenRecording,
         C{"/usr/bin/gnome-control-center", {"privacy"}}},
        {installed({"gnome-control-center"}), SettingsPage::microphone,
         C{"/usr/bin/gnome-control-center", {"microphone"}}},
        {installed({"systemsettings"}), SettingsPage::microphone,
         C{"/usr/bin/systemsettings", {"kcm_pulseaudio"}}},
        {installed({"systemsettings"}), SettingsPage::screenRecording, std::nullopt},
        {installed({}), SettingsPage::microphone, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemSettings::commandFor(c.page, c.find), c.expected);
    }
}

} // namespace
} // namespace zin
