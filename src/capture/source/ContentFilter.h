// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/ShareableContent.h"

#include <vector>

namespace zin {

// What a screen stream captures: a whole display, optionally without the windows of
// some applications, or one window on its own (even where other windows cover it).
struct ContentFilter {
    enum class Kind {
        display,
        window,
        // One window the desktop's own chooser lets the user pick when the stream
        // starts, for backends that do not list windows (CaptureAbilities::listsWindows
        // false). A backend without such a chooser refuses it (invalidParameter); the
        // user closing the chooser is chooserCancelled.
        systemPickedWindow,
    };

    Kind kind = Kind::display;
    Display display;                                      // kind == display
    std::vector<RunningApplication> excludedApplications; // kind == display
    Window window;                                        // kind == window

    // The display `d` without the windows of `excludingApplications` (matched by bundle
    // identifier).
    static ContentFilter ofDisplay(const Display& d,
                                   std::vector<RunningApplication> excludingApplications) {
        ContentFilter f;
        f.kind = Kind::display;
        f.display = d;
        f.excludedApplications = std::move(excludingApplications);
        return f;
    }
    // Window `w` with its frame, wherever it is and whatever covers it.
    static ContentFilter ofDesktopIndependentWindow(const Window& w) {
        ContentFilter f;
        f.kind = Kind::window;
        f.window = w;
        return f;
    }

    // A window the system's chooser picks when the stream starts.
    static ContentFilter ofSystemPickedWindow() {
        ContentFilter f;
        f.kind = Kind::systemPickedWindow;
        return f;
    }

    bool operator==(const ContentFilter&) const = default;
};

} // namespace zin
