// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "camera/QuayLayout.h"

#include <optional>
#include <vector>

namespace zin {

// A click ring of one frame, in output pixels (top-left origin).
struct RingPlan {
    Point center{};      // where the smoothed cursor was at the press
    double diameter = 0; // width of the scaled 200 x 200 ring bitmap
    double alpha = 0;    // factor on the ring bitmap's alpha, 0.95 at the press

    bool operator==(const RingPlan&) const = default;
};

// The cursor of one frame, in output pixels.
struct CursorPlan {
    Point tip{};       // where the arrow's tip lands
    double height = 0; // height of the scaled 64 x 96 cursor bitmap

    bool operator==(const CursorPlan&) const = default;
};

// Everything that varies from one output frame to the next, apart from the recorded
// picture itself. Two equal plans over the same source frame render the same pixels,
// which lets the export reuse its previous frame. Value type; any thread.
struct FramePlan {
    Size source{};   // pixel size of the recorded frame the plan was made for
    CropRect crop{}; // part of that frame shown in the card, source pixels; empty
                     // (w or h 0) when the card has no area: only the background shows
    std::vector<RingPlan> rings{};      // in drawing order, later presses on top
    std::optional<CursorPlan> cursor{}; // none when the cursor is hidden

    bool operator==(const FramePlan&) const = default;
};

} // namespace zin
