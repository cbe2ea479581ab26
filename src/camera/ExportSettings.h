#pragma once

#include "camera/CameraSettings.h"
#include "camera/ExportFormat.h"
#include "recording/PlioRecording.h"

#include <cstdint>
#include <vector>

namespace zin {

// The user's export choices.
struct ExportSettings {
    ExportFormat format = ExportFormat::vertical;
    bool autoZoom = true;    // zoom in around presses
    double zoom = 2.0;       // zoom factor inside zoom intervals
    bool showCursor = true;  // draw the smoothed cursor
    bool showClicks = true;  // draw rings at presses
    int background = 0;      // index into Backgrounds::presets()
    bool systemAudio = true; // include the recording's system-audio track
    bool micAudio = true;    // include the recording's microphone track

    // The planner's input: the vertical format always follows the cursor.
    CameraSettings camera() const {
        return CameraSettings{
            .autoZoom = autoZoom, .zoom = zoom, .followAlways = format == ExportFormat::vertical};
    }

    bool operator==(const ExportSettings&) const = default;
};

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

} // namespace zin
