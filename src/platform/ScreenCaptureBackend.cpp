#include "platform/ScreenCaptureBackend.h"

#include "platform/X11ScreenCaptureBackend.h"

namespace zin {

// The one place that picks the backend. A Wayland portal backend would be chosen here
// (by the session type) once it exists.
ScreenCaptureBackend& ScreenCaptureBackend::shared() {
    static X11ScreenCaptureBackend backend;
    return backend;
}

} // namespace zin
