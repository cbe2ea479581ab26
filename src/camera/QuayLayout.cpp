// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/QuayLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zin::QuayLayout {

// Works out where the recording goes in an output frame: canvas() gives the frame and its card,
// crop() picks the source region to show, and map() carries a source point through that region
// into the card. The crop has to be taken with the aspect of the card later given to map(), or the
// two axes scale differently.
double even(double x) {
    // Beyond this, or NaN, the conversion to an integer would be undefined.
    if (!(std::fabs(x) < 0x1p63)) {
        return 0;
    }
    const auto n = static_cast<std::int64_t>(x);
    return static_cast<double>(n / 2 * 2);
}

Canvas canvas(ExportFormat format, Size source) {
    const ExportFormatFacts& row = facts(format);
    if (!row.framed) {
        const Size size{even(source.width), even(source.height)};
        return Canvas{.size = size,
                      .card = {0, 0, size.width, size.height},
                      .cornerRadius = row.cornerRadius,
                      .framed = false};
    }
    Rect card = row.cardArea;
    if (row.fitCard) {
        const Size area{row.cardArea.width, row.cardArea.height};
        const double aspect = source.width / std::max(source.height, 1.0);
        double width = 0;
        double height = 0;
        // Height limits the fit when the full width would be too tall: a 2560 x 1440 source needs
        // 990 of the 960 available, so the width becomes 1706.67, then 1706, and the card starts
        // at x = 107.
        if (area.width / aspect > area.height) {
            width = aspect * area.height;
            height = area.height;
        } else {
            width = area.width;
            height = area.width / aspect;
        }
        width = even(width);
        height = even(height);
        card = {row.cardArea.x + (area.width - width) / 2,
                row.cardArea.y + (area.height - height) / 2, width, height};
    }
    return Canvas{
        .size = row.canvas, .card = card, .cornerRadius = row.cornerRadius, .framed = true};
}

CropRect crop(Size source, double cardAspect, double zoom, Point center) {
    const double W = source.width;
    const double H = source.height;
    double w = 0;
    double h = 0;
    if (cardAspect < W / H) {
        w = H * cardAspect;
        h = H;
    } else {
        w = W;
        h = W / cardAspect;
    }
    const double z = std::max(zoom, 1.0);
    w /= z;
    h /= z;
    // The centre stays at least half a crop from both edges. As w never exceeds W, the two limits
    // cannot conflict; at zoom 1 the side that fills the source is pinned to the middle.
    double X = center.x * W;
    X = std::max(X, w / 2);
    X = std::min(X, W - w / 2);
    double Y = center.y * H;
    Y = std::max(Y, h / 2);
    Y = std::min(Y, H - h / 2);
    return CropRect{X - w / 2, Y - h / 2, w, h};
}

Point map(Point point, Size source, const CropRect& crop, const Rect& card) {
    // Divides by the crop's sides, so they must not be zero.
    return Point{card.minX() + card.width * (point.x * source.width - crop.x) / crop.w,
                 card.minY() + card.height * (point.y * source.height - crop.y) / crop.h};
}

} // namespace zin::QuayLayout
