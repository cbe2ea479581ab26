// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>

namespace zin {

// The pointer as one read sees it.
struct PointerState {
    double x = 0; // global display space (ScreenRect), pixels
    double y = 0;
    // The primary (left) button is held now, or was pressed at any moment since the
    // previous read of the same monitor: a click shorter than the reading interval is
    // still seen once.
    bool down = false;

    bool operator==(const PointerState&) const = default;
};

// Reads the pointer location and the primary button from the display server. Each
// monitor has its own connection to the server and its own press latch; use one from
// one thread at a time (the cursor sampler's queue).
class PointerMonitor {
public:
    virtual ~PointerMonitor() = default;

    // The platform's monitor. Throws CaptureError (noDisplayConnection) when the display
    // server cannot be reached.
    static std::unique_ptr<PointerMonitor> create();

    // None when the pointer is on a screen of the server other than the captured one,
    // or the server cannot be reached any more.
    virtual std::optional<PointerState> read() = 0;
};

} // namespace zin
