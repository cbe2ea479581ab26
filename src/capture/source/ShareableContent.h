// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zin {

// A rectangle in the global display space: X root-window pixels (or the monitor layout a
// portal reports), origin at the top-left corner of the whole desktop, y downward.
// Displays, windows and the pointer all use this space, so a position relative to an
// area is (p - minX) / width. On X11 a point is a pixel (display scale 1).
using ScreenRect = Rect;

// The application that owns a window.
//  - bundleIdentifier: for this process's own windows (_NET_WM_PID is ours) the bundle's
//    "CFBundleIdentifier"; otherwise the desktop-file id the window carries
//    (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE), else its WM_CLASS class, else
//    its WM_CLASS instance.
//  - applicationName: for this process the bundle's "CFBundleName"; otherwise the
//    WM_CLASS class, else the instance, else the bundle identifier.
struct RunningApplication {
    std::string bundleIdentifier;
    std::string applicationName;
    std::int32_t processID = 0; // _NET_WM_PID, 0 when the window does not say

    bool operator==(const RunningApplication&) const = default;
};

// One display: a RandR 1.5 monitor (or, without RandR monitors, the whole X screen).
struct Display {
    // The monitor's name atom (stable while the server runs); the root window's id for
    // the whole-screen fallback.
    std::uint32_t displayID = 0;
    // Size in points (= pixels on X11).
    double width = 0;
    double height = 0;
    ScreenRect frame;
    // The monitor's name ("DP-1", "screen"); the same name QScreen::name() reports.
    std::string name;
    bool isPrimary = false;

    bool operator==(const Display&) const = default;
};

// Window layers as the listing reports them. Only `normal` windows are ordinary
// application windows.
struct WindowLayer {
    static constexpr int desktop = -1000; // _NET_WM_WINDOW_TYPE_DESKTOP
    static constexpr int normal = 0;      // NORMAL, DIALOG, or no type at all
    static constexpr int floating = 3;    // UTILITY, TOOLBAR, MENU, SPLASH, or kept above
    static constexpr int dock = 20;       // DOCK (panels, trays)
    static constexpr int popUp = 25;      // NOTIFICATION and the other transient types
};

// One top-level window managed by the window manager.
struct Window {
    // The client window's X id (the id EWMH lists, not the window manager's frame).
    std::uint32_t windowID = 0;
    // The whole window including the frame the window manager draws around it:
    // the client's geometry grown by _NET_FRAME_EXTENTS.
    ScreenRect frame;
    // _NET_WM_NAME, else WM_NAME, as valid UTF-8 and exactly as set (not trimmed);
    // none when the window has neither.
    std::optional<std::string> title;
    int windowLayer = WindowLayer::normal;
    // None when the window names no application (no WM_CLASS, desktop-file id or pid).
    std::optional<RunningApplication> owningApplication;
    // Mapped and viewable, not iconified (_NET_WM_STATE_HIDDEN).
    bool isOnScreen = false;

    bool operator==(const Window&) const = default;
};

// A snapshot of what can be captured.
struct ShareableContent {
    // The primary monitor first, then monitors of real outputs, then monitors a user
    // defined (xrandr --setmonitor), each group in the server's order.
    std::vector<Display> displays;
    // Front to back (topmost first).
    std::vector<Window> windows;
    // The owners of the listed windows, each once, in the order first seen.
    std::vector<RunningApplication> applications;

    bool operator==(const ShareableContent&) const = default;
};

enum class DesktopWindows { included, excluded };
enum class WindowListing { all, onScreenOnly };

// Reads displays and windows from the display server. Any thread; blocks for a few
// round trips to the server (about a millisecond with tens of windows). Throws
// CaptureError (noDisplayConnection) when the server cannot be reached.
ShareableContent getShareableContent(DesktopWindows desktopWindows, WindowListing listing);

// The frame (as in Window::frame) of window `windowID` now, or none when the server
// does not know the window (destroyed) or cannot be reached. Any thread; one round trip.
std::optional<ScreenRect> currentWindowFrame(std::uint32_t windowID);

} // namespace zin
