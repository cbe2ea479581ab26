// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "capture/source/ShareableContent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zin {

// One window the user can pick for a window recording.
struct WindowChoice {
    std::uint32_t id = 0; // Window::windowID
    std::string app;      // the owning application's name
    std::string title;    // exactly as the window reports it (not trimmed)
    Size size;            // the frame's size in points
    Window window;        // the recording target

    bool operator==(const WindowChoice&) const = default;

    // The windows worth recording now: the shareable content's windows (desktop windows
    // excluded, on-screen windows only) passed through `choose`. Any thread (the
    // application calls it from the main thread); blocks for a few round trips to the
    // display server. Throws CaptureError, unchanged from the content query.
    static std::vector<WindowChoice> current(const std::optional<std::string>& excludingBundleID);

    // Keeps a window only when, tested in this order: its layer is normal; its frame is
    // at least 200 points wide and 120 high; it has an owning application; that
    // application's bundle identifier is not `excludingBundleID` (when given); it has a
    // title that is not empty once leading and trailing spaces and tabs are removed
    // (line breaks are not removed). Sorted stably by app, then title, each compared by
    // Unicode code points after canonical composition (case-sensitive, not by locale).
    static std::vector<WindowChoice> choose(const std::vector<Window>& windows,
                                            const std::optional<std::string>& excludingBundleID);
};

} // namespace zin
