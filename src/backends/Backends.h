// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zin {

// What the session says about itself, as the environment holds it.
struct SessionEnvironment {
    std::string captureOverride; // ZIN_CAPTURE: "x11", "portal", "null", "fake" or empty
    std::string sessionType;     // XDG_SESSION_TYPE: "x11", "wayland", "tty", …
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string display;         // DISPLAY

    // The current process's environment.
    static SessionEnvironment current();
};

// The screen backend for a session: the override when it names a backend of this build;
// else the first of the registry's ordered table (Backends.cpp) that suits the session:
// "portal" on a Wayland session (where an X11 client sees only other X11 windows), "x11"
// on an X11 session or wherever an X display is named, else "null". An unknown override
// is "null". Each backend brings its sound server (PulseAudio's protocol, none for
// "null").
std::string chooseScreenBackend(const SessionEnvironment& environment);

// The names of the backends installBackends() put in place.
struct InstalledBackends {
    std::string screen;
    std::string sound;
};

// Picks the screen, pointer and key backend for this session (chooseScreenBackend) and
// the sound server, and installs them (ScreenCaptureBackend::install,
// SoundServer::install). Call once at start, on the main thread, before anything
// captures; calling again installs anew for the current environment. The backends live
// until the process ends.
InstalledBackends
installBackends(const SessionEnvironment& environment = SessionEnvironment::current());

} // namespace zin
