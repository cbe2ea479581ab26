// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/ButtonMonitor.h"
#include "capture/source/CaptureError.h"
#include "capture/source/ContentFilter.h"
#include "capture/source/KeyGrabber.h"
#include "capture/source/PointerMonitor.h"
#include "capture/source/ScreenFrame.h"
#include "capture/source/ShareableContent.h"
#include "capture/source/StreamConfiguration.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace zin {

// Where a running stream engine puts its results. Both calls come on the engine's own
// thread, one at a time; after streamStopped there are no more calls.
class ScreenStreamSink {
public:
    virtual ~ScreenStreamSink() = default;
    virtual void deliverFrame(const ScreenFrame& frame) = 0;
    // The engine stopped by itself (source gone, connection lost); called at most once.
    virtual void streamStopped(const CaptureError& error) = 0;
};

// A capture that runs from its creation to its destruction. Destroying it stops the
// capture and releases the server's resources; once the destructor returns the sink
// is never called again. Do not destroy it from inside a sink call.
class ScreenStreamEngine {
public:
    virtual ~ScreenStreamEngine() = default;
};

// What a screen backend can do. The app, the recorder and the editor ask these instead
// of assuming one display server.
struct CaptureAbilities {
    // How the pointer's position reaches the cursor sampler.
    enum class Pointer {
        polling,    // PointerMonitor::read() anywhere, at any time
        withFrames, // only as ScreenFrame::cursor, with the pictures of a running stream
        none,       // not at all
    };

    // getShareableContent lists windows, so our own picker can offer them. When false,
    // the system's own chooser picks the window when the stream starts.
    bool listsWindows = false;
    Pointer pointer = Pointer::none;
    // Presses of the primary button are seen wherever the pointer is: in PointerState::down
    // where the pointer is polled, from makeButtonMonitor where it comes with the frames.
    bool globalButtons = false;
    // A key combination can be grabbed for the whole desktop (makeKeyGrabber).
    bool globalKeys = false;
    // prepareSource may ask the user in the desktop's own dialog, so a start prepares
    // its source before its countdown rather than after it.
    bool desktopPicksSource = false;
    // A display's recording leaves this application's windows out. Where it cannot
    // (a portal's cast shows the whole screen), the app takes them off the screen
    // while it records a display.
    bool leavesOutOwnWindows = false;

    bool operator==(const CaptureAbilities&) const = default;
};

// What a stream will capture, where only the desktop knows it before the stream starts
// (a portal's dialog picks the monitor or window).
struct PreparedSource {
    // The source's own size in pixels.
    Size pixels;
    // Where the source lies in the global display space: the cursor positions of its
    // frames are in the same space, so a position relative to the source is
    // (p - frame.minX) / frame.width.
    ScreenRect frame;

    bool operator==(const PreparedSource&) const = default;
};

// The display-server side of screen capture. The backend registry (backends/Backends.h)
// picks one at start and installs it; everything else reaches it through the public
// types (getShareableContent, Stream, PointerMonitor, ScreenCapturePermission,
// KeyGrabber). Implementations are thread-safe.
class ScreenCaptureBackend {
public:
    virtual ~ScreenCaptureBackend() = default;

    // The installed backend. Throws std::logic_error when none was installed (a program
    // that forgot to call the registry).
    static ScreenCaptureBackend& shared();
    // Installs `backend` (it must live until the process ends). Call before any capture,
    // on the main thread; installing again replaces the previous one for later calls.
    static void install(ScreenCaptureBackend& backend);

    // A short name for diagnostics: "x11", "portal", "null", "fake".
    virtual const char* name() const = 0;
    virtual CaptureAbilities abilities() const = 0;

    virtual bool preflightAccess() = 0;
    virtual bool requestAccess() = 0;
    // See getShareableContent. Throws CaptureError.
    virtual ShareableContent shareableContent(DesktopWindows desktopWindows,
                                              WindowListing listing) = 0;
    // See currentWindowFrame. Never throws.
    virtual std::optional<ScreenRect> windowFrame(std::uint32_t windowID) = 0;
    // Settles what a stream of `filter` will capture before the stream starts, where the
    // desktop decides it (the system's dialog; it may block until the user answers, so
    // never on the main thread). The next startStream with the same filter captures
    // exactly that source. None where the caller's own listing already says it all
    // (X11). Throws CaptureError: chooserCancelled when the user closes the dialog.
    virtual std::optional<PreparedSource> prepareSource(const ContentFilter& filter) {
        (void)filter;
        return std::nullopt;
    }
    // Lets go of a source prepared and not streamed (a start that failed in between).
    virtual void discardPreparedSource() {}
    // Makes a prepareSource that waits for the user give up (it throws
    // chooserCancelled): the program is asked to quit meanwhile. Any thread.
    virtual void cancelPrepare() {}
    // Starts capturing; the first frame follows at once. `sink` must outlive the engine.
    // Throws CaptureError when the source is gone or the server refuses.
    virtual std::unique_ptr<ScreenStreamEngine>
    startStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                ScreenStreamSink& sink) = 0;
    // Throws CaptureError (noDisplayConnection).
    virtual std::unique_ptr<PointerMonitor> makePointerMonitor() = 0;
    // Where the pointer comes with the frames: the left button read apart from them, or
    // none when this desktop offers no way to (the samples then show no presses). Any
    // thread; never throws.
    virtual std::unique_ptr<ButtonMonitor> makeButtonMonitor() { return nullptr; }
    // See KeyGrabber::create: none when the desktop offers no global keys to this
    // process. Main thread.
    virtual std::unique_ptr<KeyGrabber> makeKeyGrabber(KeyGrabber::PressHandler onPress) = 0;
    // Rings the display's bell, where it has one. Any thread; never throws.
    virtual void ringBell() {}
};

} // namespace zin
