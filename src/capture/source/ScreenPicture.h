// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pixman.h>

#include <cstdint>

namespace zin {

// What a display server did to the upright picture to store it: rotations are
// counter-clockwise, and the flipped ones mirror it left to right first, then rotate.
// (PipeWire's video transform metadata names the same eight.)
enum class PictureTransform {
    none,
    rotated90,
    rotated180,
    rotated270,
    flipped,
    flipped90,
    flipped180,
    flipped270,
};

// A picture as a display server hands it over: pixels it owns, which stay valid while
// the picture is drawn.
struct ScreenPicture {
    const std::uint8_t* pixels = nullptr; // the first pixel of the first row
    // A format without alpha: a display's fourth byte is padding, even where the server
    // calls it alpha (BGRA is x8r8g8b8 here).
    pixman_format_code_t format = PIXMAN_x8r8g8b8;
    int width = 0; // as stored, in pixels
    int height = 0;
    int bytesPerRow = 0; // a positive multiple of 4
    PictureTransform transform = PictureTransform::none;

    // The size the picture has upright (a quarter turn swaps the two).
    int uprightWidth() const;
    int uprightHeight() const;

    // Where the stored position (x, y) (continuous coordinates: pixel i spans [i, i + 1])
    // lies in the upright picture.
    struct Position {
        double x = 0;
        double y = 0;
    };
    Position upright(double x, double y) const;
};

// Draws `picture` upright into `out`, an opaque BGRA picture of `width` × `height` with
// `bytesPerRow` bytes a row (every pixel's fourth byte 0xFF), stretched to fill it
// exactly (bilinear, the edges repeated) so that fractions of the picture stay fractions
// of the frame, which is how the pointer's track is measured. A picture of the output's
// size that needs no turning is copied as it is. Returns false, with `out` untouched,
// when pixman cannot take the picture (a format it does not know, a size beyond its
// fixed point). Any thread; nothing is kept between calls.
bool drawScreenPicture(const ScreenPicture& picture, std::uint8_t* out, int width, int height,
                       int bytesPerRow);

} // namespace zin
