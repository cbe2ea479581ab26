// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zin {

// Input of CameraPlanner::plan. Callers derive it from the export settings
// (ExportSettings::camera()). Header-only value.
struct CameraSettings {
    bool autoZoom = true;      // zoom in around presses
    double zoom = 2.0;         // zoom factor inside a zoom interval; below 1 acts as 1
    bool followAlways = false; // the view centre follows the cursor even when not zoomed

    bool operator==(const CameraSettings&) const = default;
};

} // namespace zin
