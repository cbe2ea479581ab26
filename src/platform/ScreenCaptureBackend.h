#pragma once

#include "platform/CaptureError.h"
#include "platform/ContentFilter.h"
#include "platform/PointerMonitor.h"
#include "platform/ScreenFrame.h"
#include "platform/ShareableContent.h"
#include "platform/StreamConfiguration.h"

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

// The display-server side of screen capture. One backend is compiled in and picked in
// ScreenCaptureBackend.cpp; everything else reaches it through the public types
// (getShareableContent, Stream, PointerMonitor, ScreenCapturePermission).
// Implementations are thread-safe.
class ScreenCaptureBackend {
public:
    virtual ~ScreenCaptureBackend() = default;

    // The backend of this build, made on first use; lives until the process ends.
    static ScreenCaptureBackend& shared();

    virtual bool preflightAccess() = 0;
    virtual bool requestAccess() = 0;
    // See getShareableContent. Throws CaptureError.
    virtual ShareableContent shareableContent(DesktopWindows desktopWindows,
                                              WindowListing listing) = 0;
    // See currentWindowFrame. Never throws.
    virtual std::optional<ScreenRect> windowFrame(std::uint32_t windowID) = 0;
    // Starts capturing; the first frame follows at once. `sink` must outlive the engine.
    // Throws CaptureError when the source is gone or the server refuses.
    virtual std::unique_ptr<ScreenStreamEngine>
    startStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                ScreenStreamSink& sink) = 0;
    // Throws CaptureError (noDisplayConnection).
    virtual std::unique_ptr<PointerMonitor> makePointerMonitor() = 0;
};

} // namespace zin
