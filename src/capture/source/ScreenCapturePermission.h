// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zin {

// Whether this process may capture the screen. On X11 it may whenever the display opens
// and offers the extensions the capture needs (DAMAGE and XFIXES); a backend behind a
// desktop portal would ask the user in request(). Any thread; each call may take a
// round trip to the display server.
namespace ScreenCapturePermission {

// True when capture is allowed now. Never asks the user.
bool preflight();
// Asks for permission where the platform asks (never on X11) and returns what
// preflight() returns afterwards.
bool request();

} // namespace ScreenCapturePermission

} // namespace zin
