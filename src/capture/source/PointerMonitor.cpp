// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/PointerMonitor.h"

#include "capture/source/ScreenCaptureBackend.h"

namespace zin {

// Leaves the choice of monitor to the installed backend; without one, std::logic_error comes out.
std::unique_ptr<PointerMonitor> PointerMonitor::create() {
    return ScreenCaptureBackend::shared().makePointerMonitor();
}

} // namespace zin
