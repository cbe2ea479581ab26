// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zin {

// The primary (left) button on its own, for desktops whose pointer position comes only
// with the pictures (CaptureAbilities::Pointer::withFrames): there no client sees the
// buttons, so a backend may read them elsewhere (the kernel's input devices) and hand
// the cursor sampler one of these. Each monitor has its own press latch; use one from
// one thread at a time (the cursor sampler's queue).
class ButtonMonitor {
public:
    virtual ~ButtonMonitor() = default;

    // The left button is held now, or was pressed at any moment since the previous call
    // (since the monitor was made, for the first call): a click shorter than the reading
    // interval is still seen once. Never throws; a source that went away counts as up.
    virtual bool readDown() = 0;
};

} // namespace zin
