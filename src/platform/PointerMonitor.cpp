/*
 * Creates pointer monitors by asking the process-wide screen capture backend for one.
 */
#include "platform/PointerMonitor.h"

#include "platform/ScreenCaptureBackend.h"

namespace zin {

std::unique_ptr<PointerMonitor> PointerMonitor::create() {
    return ScreenCaptureBackend::shared().makePointerMonitor();
}

} // namespace zin
