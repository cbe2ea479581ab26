// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/CameraSettings.h"
#include "camera/ExportFormat.h"
#include "camera/SettingsTable.h"
#include "recording/PlioRecording.h"
#include "recording/RecordingEdits.h"

#include <cstdint>
#include <vector>

namespace zin {

class UserDefaults;

// The user's export choices; each starts at its SettingsTable default.
struct ExportSettings {
    ExportFormat format = SettingsTable::format.defaultValue;
    bool autoZoom = SettingsTable::autoZoom.defaultValue;       // zoom in around presses
    double zoom = SettingsTable::zoom.defaultValue;             // zoom factor inside zoom intervals
    bool showCursor = SettingsTable::showCursor.defaultValue;   // draw the smoothed cursor
    bool showClicks = SettingsTable::showClicks.defaultValue;   // draw rings at presses
    int background = SettingsTable::background.defaultValue;    // index into Backgrounds::presets()
    bool systemAudio = SettingsTable::systemAudio.defaultValue; // the "system" audio tracks
    bool micAudio = SettingsTable::micAudio.defaultValue;       // the "mic" audio tracks

    // The planner's input; whether the camera always follows is the format's.
    CameraSettings camera() const {
        return CameraSettings{
            .autoZoom = autoZoom, .zoom = zoom, .followAlways = facts(format).followAlways};
    }

    bool operator==(const ExportSettings&) const = default;
};

// The settings stored in `defaults` under the SettingsTable keys. A key not stored
// keeps the default; a format that is no raw value is ignored; zoom and background
// are clamped into their ranges (a stored text reads as 0 first).
ExportSettings storedExportSettings(const UserDefaults& defaults);

// Stores all eight settings under the SettingsTable keys, as they are.
void storeExportSettings(UserDefaults& defaults, const ExportSettings& settings);

// IDs of the recording's audio tracks to mix for these settings, in audioTracks order:
// "system" entries when systemAudio is on, "mic" entries when micAudio is on.
inline std::vector<std::int32_t> audioTrackIDs(const PlioRecording& recording,
                                               const ExportSettings& settings) {
    std::vector<std::int32_t> ids;
    for (const PlioRecording::AudioTrack& track : recording.audioTracks) {
        if ((track.kind == "system" && settings.systemAudio) ||
            (track.kind == "mic" && settings.micAudio)) {
            ids.push_back(track.id);
        }
    }
    return ids;
}

// What the edits of a recording lasting `durationSeconds` have to fit: that length and
// the editor's zoom range.
inline EditLimits editLimits(double durationSeconds) {
    return EditLimits{.duration = durationSeconds,
                      .minZoom = SettingsTable::zoom.min,
                      .maxZoom = SettingsTable::zoom.max};
}

} // namespace zin
