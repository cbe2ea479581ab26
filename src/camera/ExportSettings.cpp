// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/ExportSettings.h"

#include "base/UserDefaults.h"

#include <algorithm>
#include <cstdint>

namespace zin {

// Moves the export choices between the user defaults and an ExportSettings value, with
// SettingsTable naming the keys. Reading starts from the built-in defaults and overwrites a field
// only where its key is present and, for the format, recognised, so a partly filled store still
// gives complete settings. Writing does no range check: an out-of-range zoom or background is
// stored as it is and pulled back into range on the next read.
ExportSettings storedExportSettings(const UserDefaults& d) {
    namespace table = SettingsTable;
    ExportSettings loaded;
    if (d.hasObject(table::format.key)) {
        if (const std::optional<std::string> raw = d.stringForKey(table::format.key)) {
            if (const std::optional<ExportFormat> format = exportFormat(*raw)) {
                loaded.format = *format;
            }
        }
    }
    if (d.hasObject(table::zoom.key)) {
        // A stored 5 becomes 3.0; a text, read as 0, becomes 1.3, the minimum, and not the default
        // 2.0.
        loaded.zoom = table::zoom.clamp(d.doubleForKey(table::zoom.key));
    }
    const auto readSwitch = [&d](const SwitchSetting& setting, bool& field) {
        if (d.hasObject(setting.key)) {
            field = d.boolForKey(setting.key);
        }
    };
    readSwitch(table::autoZoom, loaded.autoZoom);
    readSwitch(table::showCursor, loaded.showCursor);
    readSwitch(table::showClicks, loaded.showClicks);
    readSwitch(table::systemAudio, loaded.systemAudio);
    readSwitch(table::micAudio, loaded.micAudio);
    if (d.hasObject(table::background.key)) {
        // Clamped as a 64-bit number: a huge stored value must not wrap into range.
        const NumberSetting<int> range = table::background.range();
        // The cast to int loses nothing, since both bounds of the clamp are ints.
        loaded.background = static_cast<int>(
            std::clamp<std::int64_t>(d.integerForKey(table::background.key), range.min, range.max));
    }
    return loaded;
}

void storeExportSettings(UserDefaults& d, const ExportSettings& settings) {
    namespace table = SettingsTable;
    d.setString(table::format.key, rawValue(settings.format));
    d.setDouble(table::zoom.key, settings.zoom);
    d.setBool(table::autoZoom.key, settings.autoZoom);
    d.setBool(table::showCursor.key, settings.showCursor);
    d.setBool(table::showClicks.key, settings.showClicks);
    d.setInteger(table::background.key, settings.background);
    d.setBool(table::systemAudio.key, settings.systemAudio);
    d.setBool(table::micAudio.key, settings.micAudio);
}

} // namespace zin
