// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backends/x11/X11Connection.h"
#include "capture/source/PointerMonitor.h"

#include <memory>
#include <vector>

namespace zin {

// The pointer through its own X connection: xcb_query_pointer for the location and the
// held buttons, and XInput 2 raw button presses on the root window for presses that
// begin and end between two reads (raw events reach every client that asks, whatever
// grabs are active). Without XInput 2.2 only held buttons are seen.
class X11PointerMonitor final : public PointerMonitor {
public:
    // Throws CaptureError (noDisplayConnection).
    X11PointerMonitor();

    std::optional<PointerState> read() override;

private:
    void readPointerMapping();
    // Reads the queued events; true when a press of the primary button was among them.
    bool drainPresses();

    std::unique_ptr<X11Connection> m_x;
    // Physical button (index + 1) to logical button, for left-handed mappings: raw
    // events carry physical numbers, query_pointer's mask logical ones.
    std::vector<std::uint8_t> m_buttonMap;
};

} // namespace zin
