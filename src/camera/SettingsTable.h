// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/ExportFormat.h"

#include <algorithm>
#include <string_view>

namespace zin {

// A setting that is a number: where it starts, the values it may take (both ends
// included) and the user-defaults key it is stored under.
template <typename T>
struct NumberSetting {
    std::string_view key;
    T defaultValue;
    T min;
    T max;

    // False for anything outside [min, max], NaN included.
    constexpr bool contains(T value) const { return value >= min && value <= max; }
    // The nearest value in [min, max]; NaN gives min.
    constexpr T clamp(T value) const { return std::min(max, std::max(min, value)); }
};

// A setting that is on or off: where it starts and its user-defaults key.
struct SwitchSetting {
    std::string_view key;
    bool defaultValue;
};

// The output format: where it starts and its user-defaults key (the stored value is
// the format's raw value).
struct FormatSetting {
    std::string_view key;
    ExportFormat defaultValue;
};

// The background preset's index: where it starts and its user-defaults key; its range
// runs from 0 to the last of Backgrounds::presets(), so a preset added there is
// reachable everywhere at once.
struct BackgroundSetting {
    std::string_view key;
    int defaultValue;

    // {key, defaultValue, 0, Backgrounds::presets().size() - 1}. Any thread.
    NumberSetting<int> range() const;
};

// The export settings' defaults, ranges and stored keys, the one place the editor,
// its stored settings, the renderer and zinplio-export take them from. The keys of
// the two audio switches differ from the fields' names: they were stored so first.
namespace SettingsTable {

inline constexpr FormatSetting format{"format", ExportFormat::vertical};
inline constexpr SwitchSetting autoZoom{"autoZoom", true};
inline constexpr NumberSetting<double> zoom{"zoom", 2.0, 1.3, 3.0};
inline constexpr SwitchSetting showCursor{"showCursor", true};
inline constexpr SwitchSetting showClicks{"showClicks", true};
inline constexpr SwitchSetting systemAudio{"exportSystemAudio", true};
inline constexpr SwitchSetting micAudio{"exportMicAudio", true};

inline constexpr BackgroundSetting background{"background", 0};

} // namespace SettingsTable

} // namespace zin
