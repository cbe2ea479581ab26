/*
 * Forwards the permission check and the permission request to the shared backend and returns its
 * answers unchanged.
 */
#include "platform/ScreenCapturePermission.h"

#include "platform/ScreenCaptureBackend.h"

namespace zin::ScreenCapturePermission {

bool preflight() {
    return ScreenCaptureBackend::shared().preflightAccess();
}

bool request() {
    return ScreenCaptureBackend::shared().requestAccess();
}

} // namespace zin::ScreenCapturePermission
