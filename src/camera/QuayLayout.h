// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "camera/ExportFormat.h"

namespace zin {

// The output frame: its size and where the cropped recording goes in it. Pixels,
// top-left origin.
struct Canvas {
    Size size{};
    Rect card{};             // where the cropped recording is placed
    double cornerRadius = 0; // of the card's rounded-rectangle mask
    bool framed = false;     // card on a background; false: the recording fills the canvas

    bool operator==(const Canvas&) const = default;
};

// A rectangle of the recorded picture in source pixels, top-left origin.
struct CropRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const CropRect&) const = default;
};

// Geometry of an output frame. Pure functions; any thread. Sizes must be finite.
namespace QuayLayout {

// The largest even integer not above x for positive x (1707.9 -> 1706, 7 -> 6,
// 0.5 -> 0); truncates toward zero for negative x. A value that is not finite or
// does not fit a 64-bit integer gives 0.
double even(double x);

// The canvas of a format, from its exportFormatTable row, for a source of the given
// pixel size: vertical 1080 x 1920 with a fixed card, horizontal 1920 x 1080 with the
// largest card of the source's aspect inside 1760 x 960, original the source's even
// size unframed.
Canvas canvas(ExportFormat format, Size source);

// The part of the source shown for a camera key: the largest region of aspect
// `cardAspect` (width / height) divided by max(zoom, 1), centred on `center`
// (normalised) but never leaving the source.
CropRect crop(Size source, double cardAspect, double zoom, Point center);

// Where a normalised source point lands on the canvas when `crop` is shown in `card`.
// A point outside the crop lands outside the card.
Point map(Point point, Size source, const CropRect& crop, const Rect& card);

} // namespace QuayLayout

} // namespace zin
