#include "camera/QuayLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zin::QuayLayout {

double even(double x) {
    // Beyond this, or NaN, the conversion to an integer would be undefined.
    if (!(std::fabs(x) < 0x1p63)) {
        return 0;
    }
    const auto n = static_cast<std::int64_t>(x);
    return static_cast<double>(n / 2 * 2);
}

Canvas canvas(ExportFormat format, Size source) {
    switch (format) {
    case ExportFormat::vertical:
        // 40 px at the sides, 190 above and 630 below keep the card inside TikTok's
        // safe zone, the part its interface overlays leave free.
        return Canvas{.size = {1080, 1920},
                      .card = {40, 190, 1000, 1100},
                      .cornerRadius = 36,
                      .framed = true};
    case ExportFormat::horizontal: {
        const double aspect = source.width / std::max(source.height, 1.0);
        double width = 0;
        double height = 0;
        if (1760 / aspect > 960) {
            width = aspect * 960;
            height = 960;
        } else {
            width = 1760;
            height = 1760 / aspect;
        }
        width = even(width);
        height = even(height);
        return Canvas{.size = {1920, 1080},
                      .card = {(1920 - width) / 2, (1080 - height) / 2, width, height},
                      .cornerRadius = 28,
                      .framed = true};
    }
    case ExportFormat::original: {
        const Size size{even(source.width), even(source.height)};
        return Canvas{.size = size,
                      .card = {0, 0, size.width, size.height},
                      .cornerRadius = 0,
                      .framed = false};
    }
    }
    return canvas(ExportFormat::vertical, source);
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
    double X = center.x * W;
    X = std::max(X, w / 2);
    X = std::min(X, W - w / 2);
    double Y = center.y * H;
    Y = std::max(Y, h / 2);
    Y = std::min(Y, H - h / 2);
    return CropRect{X - w / 2, Y - h / 2, w, h};
}

Point map(Point point, Size source, const CropRect& crop, const Rect& card) {
    return Point{card.minX() + card.width * (point.x * source.width - crop.x) / crop.w,
                 card.minY() + card.height * (point.y * source.height - crop.y) / crop.h};
}

} // namespace zin::QuayLayout
