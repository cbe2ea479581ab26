#pragma once

#include "camera/CameraSettings.h"
#include "camera/ExportFormat.h"

namespace zin {

// The user's export choices. Header-only so that the recording folder can choose
// audio tracks by them without linking the camera library.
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

} // namespace zin
