// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/ShareableContent.h"

#include "capture/source/ScreenCaptureBackend.h"

namespace zin {

// Forwards both queries, the full listing and one window's current frame, to the shared
// ScreenCaptureBackend and returns its answer unchanged; nothing is cached here.
ShareableContent getShareableContent(DesktopWindows desktopWindows, WindowListing listing) {
    return ScreenCaptureBackend::shared().shareableContent(desktopWindows, listing);
}

std::optional<ScreenRect> currentWindowFrame(std::uint32_t windowID) {
    return ScreenCaptureBackend::shared().windowFrame(windowID);
}

} // namespace zin
