// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backends/x11/X11Connection.h"
#include "capture/source/ScreenCaptureBackend.h"

#include <optional>
#include <string>
#include <vector>

namespace zin {

// The X11 realisation of the screen-capture service: displays are RandR 1.5 monitors,
// windows are the window manager's EWMH client list, streams are MIT-SHM grabs paced by
// a timer with DAMAGE telling whether anything changed (X11ScreenStream), the pointer is
// xcb_query_pointer with an XInput 2 press latch (X11PointerMonitor).
class X11ScreenCaptureBackend final : public ScreenCaptureBackend {
public:
    const char* name() const override { return "x11"; }
    // Everything: our own window list, a pointer read at any time with its buttons, key
    // grabs on the root window, and display pictures that leave our windows out.
    CaptureAbilities abilities() const override {
        return {true, CaptureAbilities::Pointer::polling, true, true, false, true};
    }
    bool preflightAccess() override;
    bool requestAccess() override;
    ShareableContent shareableContent(DesktopWindows desktopWindows,
                                      WindowListing listing) override;
    std::optional<ScreenRect> windowFrame(std::uint32_t windowID) override;
    std::unique_ptr<ScreenStreamEngine> startStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration,
                                                    ScreenStreamSink& sink) override;
    std::unique_ptr<PointerMonitor> makePointerMonitor() override;
    std::unique_ptr<KeyGrabber> makeKeyGrabber(KeyGrabber::PressHandler onPress) override;
    void ringBell() override;
};

// Queries shared by the listing and the stream. All take a connection and block for
// about one round trip.
namespace x11 {

// The displays of the connection's screen (see ShareableContent::displays).
std::vector<Display> listDisplays(X11Connection& x);
// The managed top-level windows, front to back, with everything Window holds.
std::vector<Window> listWindows(X11Connection& x, DesktopWindows desktopWindows,
                                WindowListing listing);
// The frame of a client window now (Window::frame), none when it does not exist.
std::optional<ScreenRect> windowFrame(X11Connection& x, xcb_window_t window);
// The ancestor of `window` that is a child of the root (the window manager's frame, or
// the window itself when nothing reparented it); none when the window does not exist.
std::optional<xcb_window_t> topLevelOf(X11Connection& x, xcb_window_t window);

} // namespace x11

} // namespace zin
