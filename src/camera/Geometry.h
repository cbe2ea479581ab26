#pragma once

namespace zin {

// Plain geometry values in pixels (or normalised fractions where a caller says so),
// top-left origin, y growing downward. Header-only: the recording folder uses Size
// without linking the camera library.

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

    bool operator==(const Rect&) const = default;
};

} // namespace zin
