// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/Backends.h"

#include "backends/fake/FakeScreenCaptureBackend.h"
#include "backends/null/NullBackends.h"
#include "backends/portal/PortalScreenCaptureBackend.h"
#include "backends/pulse/PulseAudioCapture.h"
#include "backends/x11/X11ScreenCaptureBackend.h"
#include "base/Log.h"

#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

namespace zin {

namespace {

// An unset variable and an empty one both come back as an empty string, so the choice below treats
// them alike.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// One capture backend of this build: its name, when it suits the session on its own, and
// its screen backend and sound server, each made on first use and living until the
// process ends.
struct BackendEntry {
    std::string_view name;
    std::function<bool(const SessionEnvironment&)> suits;
    std::function<ScreenCaptureBackend&()> screen;
    std::function<SoundServer&()> sound;
};

SoundServer& pulseSoundServer() {
    static PulseSoundServer pulse;
    return pulse;
}

// The registry, in the order the backends are tried: the first that suits the session is
// taken, unless ZIN_CAPTURE names one. The last suits every session.
const std::vector<BackendEntry>& backends() {
    static const std::vector<BackendEntry> entries{
        {"portal",
         [](const SessionEnvironment& e) {
             return e.sessionType == "wayland" ||
                    (e.sessionType.empty() && !e.waylandDisplay.empty());
         },
         []() -> ScreenCaptureBackend& {
             static PortalScreenCaptureBackend backend;
             return backend;
         },
         pulseSoundServer},
        {"x11",
         [](const SessionEnvironment& e) { return e.sessionType == "x11" || !e.display.empty(); },
         []() -> ScreenCaptureBackend& {
             static X11ScreenCaptureBackend backend;
             return backend;
         },
         pulseSoundServer},
        {"null", [](const SessionEnvironment&) { return true; },
         []() -> ScreenCaptureBackend& {
             static NullScreenCaptureBackend backend;
             return backend;
         },
         []() -> SoundServer& {
             static NullSoundServer none;
             return none;
         }},
        // Only by name: the tests' own desktop.
        {"fake", [](const SessionEnvironment&) { return false; },
         []() -> ScreenCaptureBackend& {
             static FakeScreenCaptureBackend backend;
             return backend;
         },
         pulseSoundServer},
    };
    return entries;
}

const BackendEntry* find(std::string_view name) {
    for (const BackendEntry& entry : backends()) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

const char* pointerName(CaptureAbilities::Pointer pointer) {
    switch (pointer) {
    case CaptureAbilities::Pointer::polling:
        return "polled";
    case CaptureAbilities::Pointer::withFrames:
        return "with the frames";
    case CaptureAbilities::Pointer::none:
        return "none";
    }
    return "?";
}

} // namespace

SessionEnvironment SessionEnvironment::current() {
    return {env("ZIN_CAPTURE"), env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"), env("DISPLAY")};
}

std::string chooseScreenBackend(const SessionEnvironment& e) {
    if (!e.captureOverride.empty()) {
        return find(e.captureOverride) != nullptr ? e.captureOverride : "null";
    }
    for (const BackendEntry& entry : backends()) {
        if (entry.suits(e)) {
            return std::string(entry.name);
        }
    }
    return "null";
}

InstalledBackends installBackends(const SessionEnvironment& environment) {
    const BackendEntry& entry = *find(chooseScreenBackend(environment));
    ScreenCaptureBackend& screen = entry.screen();
    SoundServer& sound = entry.sound();
    ScreenCaptureBackend::install(screen);
    SoundServer::install(sound);
    qCInfo(lcBackends,
           "screen backend %s, sound server %s (ZIN_CAPTURE=%s XDG_SESSION_TYPE=%s "
           "WAYLAND_DISPLAY=%s DISPLAY=%s)",
           screen.name(), sound.name(), environment.captureOverride.c_str(),
           environment.sessionType.c_str(), environment.waylandDisplay.c_str(),
           environment.display.c_str());
    // Asking for the abilities may ask the desktop (the portal's properties): only when
    // the message is wanted.
    if (lcBackends().isInfoEnabled()) {
        const CaptureAbilities a = screen.abilities();
        qCInfo(lcBackends,
               "abilities: lists windows %d, pointer %s, global buttons %d, global keys %d, "
               "desktop picks the source %d, leaves out our windows %d",
               a.listsWindows, pointerName(a.pointer), a.globalButtons, a.globalKeys,
               a.desktopPicksSource, a.leavesOutOwnWindows);
    }
    return {screen.name(), sound.name()};
}

} // namespace zin
