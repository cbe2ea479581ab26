// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/ScreenRecorder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zin {

// What ScreenRecorder::start needs to know about the thing to record, as the hot key
// and the command line resolve it.
struct RecordingTarget {
    ScreenRecorder::Target target;
    std::vector<std::string> excludingBundleIDs;

    bool operator==(const RecordingTarget&) const = default;

    // The display under the pointer: the first display (in the shareable content's
    // order) whose frame holds the pointer, else the first display. The exclusion list
    // holds this application's own bundle identifier ("" when the bundle has none), so
    // its own windows stay out of the picture. Any thread; a few round trips to the
    // display server. Throws CaptureError from the content query, PlioError "Không tìm
    // thấy màn hình để quay." when there is no display at all.
    static RecordingTarget displayUnderPointer();

    // The on-screen window whose client id is `windowID`, with an empty exclusion list.
    // Throws CaptureError from the content query, or noCaptureSource when no such
    // window is on screen.
    static RecordingTarget window(std::uint32_t windowID);
};

} // namespace zin
