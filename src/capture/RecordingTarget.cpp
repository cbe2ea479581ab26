// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/RecordingTarget.h"

#include "base/Bundle.h"
#include "capture/source/CaptureError.h"
#include "capture/source/PointerMonitor.h"
#include "capture/source/ScreenCaptureBackend.h"
#include "i18n/L.h"
#include "recording/PlioError.h"

#include <cstdio>

namespace zin {

RecordingTarget RecordingTarget::displayUnderPointer() {
    const ShareableContent content =
        getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly);
    if (content.displays.empty()) {
        throw PlioError(L("Không tìm thấy màn hình để quay."));
    }
    // No pointer (on another X screen of the server): the first display, as when the
    // pointer is on no display at all.
    // Where the pointer is known only with a stream's pictures, the desktop's dialog
    // picks the display anyway.
    std::optional<PointerState> pointer;
    if (ScreenCaptureBackend::shared().abilities().pointer == CaptureAbilities::Pointer::polling) {
        pointer = PointerMonitor::create()->read();
    }
    const Display* chosen = &content.displays.front();
    if (pointer) {
        for (const Display& d : content.displays) {
            if (d.frame.contains(pointer->x, pointer->y)) {
                chosen = &d;
                break;
            }
        }
    }
    return {*chosen, {Bundle::main().infoString("CFBundleIdentifier").value_or("")}};
}

RecordingTarget RecordingTarget::window(std::uint32_t windowID) {
    const ShareableContent content =
        getShareableContent(DesktopWindows::excluded, WindowListing::onScreenOnly);
    for (const Window& w : content.windows) {
        if (w.windowID == windowID) {
            return {w, {}};
        }
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", unsigned(windowID));
    throw CaptureError(CaptureErrorCode::noCaptureSource,
                       std::string("No window with id ") + id + " is on screen.");
}

} // namespace zin
