// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/KeyGrabber.h"

#include "capture/source/ScreenCaptureBackend.h"

namespace zin {

// Passes the handler to the installed backend; before install, shared() throws std::logic_error
// instead of returning none.
std::unique_ptr<KeyGrabber> KeyGrabber::create(PressHandler onPress) {
    return ScreenCaptureBackend::shared().makeKeyGrabber(std::move(onPress));
}

} // namespace zin
