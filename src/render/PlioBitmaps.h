// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "camera/Backgrounds.h"

#include <QImage>

#include <optional>
#include <vector>

namespace zin {

// The bitmaps a PlioRenderer prepares once, drawn with QPainter into
// ARGB32_Premultiplied images (pixman's a8r8g8b8) with a top-left origin. Shadows are
// Gaussian blurs with a standard deviation of half the blur radius, cast straight
// down the picture. Any thread; each call allocates its bitmap.
namespace PlioBitmaps {

// The rounded card of a framed canvas, in the bitmap's pixels.
struct Card {
    Rect rect{};
    double cornerRadius = 0; // limited to half the shorter side when drawn

    bool operator==(const Card&) const = default;
};

// `width` x `height` opaque pixels: a linear gradient from the preset's top colour at
// the top-left corner (0, 0) to its bottom colour at (0.35 * width, height), padded
// beyond both ends. With a card, the card's shadow (22 * scale px down, blur radius
// 70 * scale, black at 0.55) and the card itself in near-black grey (0.05) on top.
// `scale` is output pixels per canvas pixel (1 for export).
QImage background(int width, int height, const Backgrounds::Preset& preset,
                  const std::optional<Card>& card, double scale);

// The card's coverage: Alpha8, card.rect's size truncated, pixel (0, 0) at the card's
// top-left corner; 255 inside the rounded rectangle, partial on its anti-aliased edge.
QImage cardCoverage(const Card& card);

// The 64 x 96 arrow cursor: white fill with a soft shadow (2 px down, blur 6, black at
// 0.45) and a black 3.2 px stroke with round joins. The tip is at `cursorTip`.
QImage cursor();
inline constexpr Point cursorTip{4, 4}; // pixel coordinates from the top left

// The 200 x 200 click ring: a disc of diameter 160 centred in the bitmap in blue
// (0.18, 0.52, 1.0) at alpha 0.3, outlined by a 10 px stroke of the same blue at 0.95.
QImage ring();

// `image` followed by successive exact 2 x 2 box reductions, as long as both sides stay
// even and at least `minSide` pixels: the prefiltered levels a renderer samples from
// when it draws the bitmap smaller than half its size.
std::vector<QImage> levels(const QImage& image, int minSide = 8);

} // namespace PlioBitmaps

} // namespace zin
