// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace zin {

// A picture someone else owns: 32-bit BGRA with premultiplied alpha, bytes B, G, R, A
// per pixel in memory (pixman's a8r8g8b8, QImage's ARGB32_Premultiplied), top row
// first, `stride` bytes from one row to the next. The view owns nothing; the pixels
// must stay alive and unchanged while a call uses the view.
struct ImageView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0; // bytes per row, at least 4 * width

    bool operator==(const ImageView&) const = default;
};

// The same, writable: where a renderer puts its output.
struct MutableImageView {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;

    bool operator==(const MutableImageView&) const = default;
};

} // namespace zin
