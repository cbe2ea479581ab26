// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/SettingsTable.h"

#include "camera/Backgrounds.h"

namespace zin {

// Counts the presets on each call: five presets give a maximum of 4.
NumberSetting<int> BackgroundSetting::range() const {
    return {key, defaultValue, 0, static_cast<int>(Backgrounds::presets().size()) - 1};
}

} // namespace zin
