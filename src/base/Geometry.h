// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zin {

// Plain geometry values in pixels (or normalised fractions where a caller says so),
// top-left origin, y growing downward. One set of types for the whole program: the
// camera, the renderer and the capture service's global display space (ScreenRect)
// all use them.

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    // Half-open: the left and top edges are inside, the right and bottom edges are not.
    bool contains(double px, double py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    // True when the two share an area of more than zero.
    bool intersects(const Rect& o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }

    bool operator==(const Rect&) const = default;
};

// Whole pixels [x0, x1) x [y0, y1) of an image; empty when x0 >= x1 or y0 >= y1.
struct PixelArea {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    bool contains(const PixelArea& o) const {
        return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1;
    }
    // The smallest area holding both.
    PixelArea united(const PixelArea& o) const {
        return {o.x0 < x0 ? o.x0 : x0, o.y0 < y0 ? o.y0 : y0, o.x1 > x1 ? o.x1 : x1,
                o.y1 > y1 ? o.y1 : y1};
    }

    bool operator==(const PixelArea&) const = default;
};

} // namespace zin
