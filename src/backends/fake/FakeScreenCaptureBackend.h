// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "base/MediaTime.h"
#include "capture/source/ScreenCaptureBackend.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zin {

// What the made-up desktop holds and how it behaves. A value: the backend copies it.
struct FakeDesktop {
    // The pointer at a host time (CLOCK_MONOTONIC, as hostTimeNow()), in the global
    // display space; none while it is off every display. Called on the stream's queue
    // (per-frame cursor) or on the reader's thread (polling); must be thread-safe.
    using PointerScript = std::function<std::optional<PointerState>(MediaTime hostTime)>;

    // The one display, at (0, 0), in pixels.
    int displayWidth = 1280;
    int displayHeight = 720;
    // Front to back. The ids must differ from each other and from 0.
    std::vector<Window> windows;
    // getShareableContent lists `windows` (our picker can offer them); when false it
    // lists none and window recordings go through the system chooser below.
    bool listsWindows = true;
    // How the pointer reaches the sampler: polling (makePointerMonitor reads the script,
    // `down` included) or withFrames (each frame's cursor is the script's position at the
    // frame's time, makeButtonMonitor reads the script's `down`, makePointerMonitor
    // refuses). `none` offers neither.
    CaptureAbilities::Pointer pointer = CaptureAbilities::Pointer::polling;
    // Empty: the pointer rests in the middle of the display.
    PointerScript pointerScript;
    // When set, every stream start throws this error and nothing runs.
    std::optional<CaptureError> refuseStart;
    // The window the system chooser picks for a systemPickedWindow filter; none: the user
    // closes the chooser (the start fails with chooserCancelled).
    std::optional<std::uint32_t> systemChoice;

    // A 1280x720 display with two application windows, 101 "Fake Editor" in front of
    // 102 "Fake Terminal", both on screen, the pointer polled.
    static FakeDesktop standard();
};

// A screen backend without a display server. Streams paint a moving test pattern (every
// frame differs from the one before) into pooled BGRA buffers of the configured size, at
// the configured minimum frame interval, on their own queue ("zin.plio.fake"), with the
// same guarantees as the X11 stream: the first frame at once, frames at least the
// interval apart, none after the engine is destroyed. A stream stops by itself when its
// window is closed (noCaptureSource) or the connection is interrupted
// (connectionInterrupted), noticed at its next tick. No global keys; nothing to ask
// permission for.
//
// Thread-safe: the control calls (setDesktop, closeWindow, interruptConnection) may come
// from any thread while streams run.
class FakeScreenCaptureBackend final : public ScreenCaptureBackend {
public:
    static constexpr std::uint32_t displayID = 1;

    // The standard desktop.
    FakeScreenCaptureBackend();

    // Replaces the desktop for what starts from now on; running streams keep their size,
    // and stop when their window is no longer in `desktop`.
    void setDesktop(FakeDesktop desktop);
    FakeDesktop desktop() const;
    // Closes window `windowID`: it leaves the listing and its streams stop with
    // noCaptureSource. Unknown ids are ignored.
    void closeWindow(std::uint32_t windowID);
    // Breaks every running stream's connection: each stops with connectionInterrupted.
    // Streams started afterwards run normally.
    void interruptConnection();

    const char* name() const override { return "fake"; }
    CaptureAbilities abilities() const override;
    bool preflightAccess() override { return true; }
    bool requestAccess() override { return true; }
    ShareableContent shareableContent(DesktopWindows desktopWindows,
                                      WindowListing listing) override;
    std::optional<ScreenRect> windowFrame(std::uint32_t windowID) override;
    // For a systemPickedWindow filter, the window the scripted chooser picks (so the
    // movie takes its size); none for every other filter. Throws CaptureError
    // (chooserCancelled) when the chooser is closed.
    std::optional<PreparedSource> prepareSource(const ContentFilter& filter) override;
    // Throws CaptureError: the desktop's refuseStart; noCaptureSource for another display
    // or a window it does not have; chooserCancelled when the system chooser is closed.
    std::unique_ptr<ScreenStreamEngine> startStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration,
                                                    ScreenStreamSink& sink) override;
    // Throws CaptureError (noDisplayConnection) unless the pointer is polled.
    std::unique_ptr<PointerMonitor> makePointerMonitor() override;
    // The script's `down` as read at each call, where the pointer comes with the frames;
    // none otherwise.
    std::unique_ptr<ButtonMonitor> makeButtonMonitor() override;
    // None: the made-up desktop has no keyboard.
    std::unique_ptr<KeyGrabber> makeKeyGrabber(KeyGrabber::PressHandler onPress) override;

    // For the streams: whether a stream started at `generation` (connectionGeneration)
    // for window `windowID` (0: the display) may go on, else the error that stops it.
    std::optional<CaptureError> checkSource(std::uint64_t generation, std::uint32_t windowID) const;
    std::uint64_t connectionGeneration() const;
    // The pointer now by the desktop's script.
    std::optional<PointerState> pointerAt(MediaTime hostTime) const;

private:
    Display display() const; // with m_lock held

    mutable std::mutex m_lock; // guards everything below
    FakeDesktop m_desktop;
    std::uint64_t m_generation = 0;
};

} // namespace zin
