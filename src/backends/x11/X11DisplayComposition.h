// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backends/x11/X11Connection.h"
#include "capture/source/ShareableContent.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <set>
#include <vector>

namespace zin {

// The picture of a part of the display without the windows of some applications (ours:
// the control window, the countdown, menus), composed on the server. Every other shown
// top-level window's own pixmap is copied bottom to top onto the desktop's background,
// but only where a left-out window lies; elsewhere the screen is copied as it is, so a
// desktop window or a compositing manager's drawing stays what the user sees. Needs the
// display's top-level windows redirected (Composite, automatic), which the stream
// arranges. Windows of another depth than the root's (with alpha) cannot be copied into
// the composition: what the screen shows there stands in for them.
//
// One thread (the capture's); the connection must outlive it.
class X11DisplayComposition {
public:
    // A part of the root window, in its pixels.
    struct SourceRect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    X11DisplayComposition(X11Connection& x, std::vector<RunningApplication> excluded);
    ~X11DisplayComposition();
    X11DisplayComposition(const X11DisplayComposition&) = delete;
    X11DisplayComposition& operator=(const X11DisplayComposition&) = delete;

    // The drawable to take `r` from now: the root (at r's position) while none of the
    // left-out windows shows in r, otherwise a pixmap of r's size (at 0, 0) holding the
    // screen without them.
    xcb_drawable_t source(const SourceRect& r);

private:
    std::set<xcb_window_t> excludedTopLevels(const SourceRect& r);
    // The colour the desktop shows where no window is: the root's own, looked at in a
    // spot of r none of the `covered` frames covers; black when there is none.
    std::uint32_t desktopColour(const SourceRect& r, const std::vector<ScreenRect>& covered);

    X11Connection& m_x;
    const std::vector<RunningApplication> m_excluded;
    xcb_pixmap_t m_composed = XCB_NONE;
    int m_width = 0;
    int m_height = 0;
};

} // namespace zin
