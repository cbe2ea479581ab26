// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/ScreenCapturePermission.h"

#include "capture/source/ScreenCaptureBackend.h"

namespace zin::ScreenCapturePermission {

// Both calls go straight to the installed backend and store no answer, so each one asks it again.
bool preflight() {
    return ScreenCaptureBackend::shared().preflightAccess();
}

bool request() {
    return ScreenCaptureBackend::shared().requestAccess();
}

} // namespace zin::ScreenCapturePermission
