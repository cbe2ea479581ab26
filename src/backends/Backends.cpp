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

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct ScreenEntry {
    std::string_view name;
    std::function<ScreenCaptureBackend&()> backend;
};

// The registry: one entry per screen backend of this build. Each backend is made on
// first use and lives until the process ends.
const std::vector<ScreenEntry>& screenBackends() {
    static const std::vector<ScreenEntry> entries{
        {"x11",
         []() -> ScreenCaptureBackend& {
             static X11ScreenCaptureBackend backend;
             return backend;
         }},
        {"portal",
         []() -> ScreenCaptureBackend& {
             static PortalScreenCaptureBackend backend;
             return backend;
         }},
        {"null",
         []() -> ScreenCaptureBackend& {
             static NullScreenCaptureBackend backend;
             return backend;
         }},
        {"fake",
         []() -> ScreenCaptureBackend& {
             static FakeScreenCaptureBackend backend;
             return backend;
         }},
    };
    return entries;
}

const ScreenEntry* findScreen(std::string_view name) {
    for (const ScreenEntry& entry : screenBackends()) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

SoundServer& soundServerFor(std::string_view screen) {
    if (screen == "null") {
        static NullSoundServer none;
        return none;
    }
    static PulseSoundServer pulse;
    return pulse;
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
    std::string wanted;
    if (!e.captureOverride.empty()) {
        wanted = e.captureOverride;
    } else if (e.sessionType == "wayland" || (e.sessionType.empty() && !e.waylandDisplay.empty())) {
        wanted = "portal";
    } else if (e.sessionType == "x11" || !e.display.empty()) {
        wanted = "x11";
    } else {
        wanted = "null";
    }
    return findScreen(wanted) != nullptr ? wanted : "null";
}

InstalledBackends installBackends(const SessionEnvironment& environment) {
    const std::string screenName = chooseScreenBackend(environment);
    ScreenCaptureBackend& screen = findScreen(screenName)->backend();
    SoundServer& sound = soundServerFor(screenName);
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
