// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/ScreenPicture.h"

#include "media/PixmanImage.h"

#include <cstddef>

namespace zin {

namespace {

bool quarterTurned(PictureTransform transform) {
    switch (transform) {
    case PictureTransform::rotated90:
    case PictureTransform::rotated270:
    case PictureTransform::flipped90:
    case PictureTransform::flipped270:
        return true;
    default:
        return false;
    }
}

// The stored position of the upright position (u, v) of a `w` × `h` upright picture:
// the transform itself, as an affine map (first row x, second y, third column the
// offset).
struct Affine {
    double xu, xv, x0;
    double yu, yv, y0;
};

Affine storedFromUpright(PictureTransform transform, double w, double h) {
    switch (transform) {
    case PictureTransform::none:
        return {1, 0, 0, 0, 1, 0};
    case PictureTransform::rotated90: // the top edge became the left one
        return {0, 1, 0, -1, 0, w};
    case PictureTransform::rotated180:
        return {-1, 0, w, 0, -1, h};
    case PictureTransform::rotated270: // the top edge became the right one
        return {0, -1, h, 1, 0, 0};
    case PictureTransform::flipped:
        return {-1, 0, w, 0, 1, 0};
    case PictureTransform::flipped90:
        return {0, 1, 0, 1, 0, 0};
    case PictureTransform::flipped180:
        return {1, 0, 0, 0, -1, h};
    case PictureTransform::flipped270:
        return {0, -1, h, -1, 0, w};
    }
    return {1, 0, 0, 0, 1, 0};
}

// Same size, upright, 32 bits a pixel in B, G, R or R, G, B order: a copy that sets the
// fourth byte, which pixman's general path would only make slower.
bool copyUpright(const ScreenPicture& picture, std::uint8_t* out, int bytesPerRow) {
    const bool bgr = picture.format == PIXMAN_x8r8g8b8;
    const bool rgb = picture.format == PIXMAN_x8b8g8r8;
    if (!bgr && !rgb) {
        return false;
    }
    for (int y = 0; y < picture.height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(
            picture.pixels + std::size_t(y) * std::size_t(picture.bytesPerRow));
        auto* to =
            reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * std::size_t(bytesPerRow));
        if (rgb) {
            for (int x = 0; x < picture.width; ++x) {
                const std::uint32_t v = in[x];
                to[x] = ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu) | (v & 0xFF00u) | 0xFF000000u;
            }
        } else {
            for (int x = 0; x < picture.width; ++x) {
                to[x] = in[x] | 0xFF000000u;
            }
        }
    }
    return true;
}

} // namespace

int ScreenPicture::uprightWidth() const {
    return quarterTurned(transform) ? height : width;
}

int ScreenPicture::uprightHeight() const {
    return quarterTurned(transform) ? width : height;
}

ScreenPicture::Position ScreenPicture::upright(double x, double y) const {
    // The transforms are their own inverses but for the two quarter turns, which undo
    // each other.
    PictureTransform inverse = transform;
    if (transform == PictureTransform::rotated90) {
        inverse = PictureTransform::rotated270;
    } else if (transform == PictureTransform::rotated270) {
        inverse = PictureTransform::rotated90;
    }
    // The inverse maps from the stored picture, whose upright size is the stored one.
    const Affine a = storedFromUpright(inverse, width, height);
    return {a.xu * x + a.xv * y + a.x0, a.yu * x + a.yv * y + a.y0};
}

bool drawScreenPicture(const ScreenPicture& picture, std::uint8_t* out, int width, int height,
                       int bytesPerRow) {
    if (picture.pixels == nullptr || picture.width < 1 || picture.height < 1 || width < 1 ||
        height < 1) {
        return false;
    }
    const int uprightWidth = picture.uprightWidth();
    const int uprightHeight = picture.uprightHeight();
    if (picture.transform == PictureTransform::none && uprightWidth == width &&
        uprightHeight == height && copyUpright(picture, out, bytesPerRow)) {
        return true;
    }
    // pixman only reads the source; the cast is for its C interface.
    PixmanImage src(pixman_image_create_bits_no_clear(
        picture.format, picture.width, picture.height,
        reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(picture.pixels)),
        picture.bytesPerRow));
    PixmanImage dst(pixman_image_create_bits_no_clear(
        PIXMAN_a8r8g8b8, width, height, reinterpret_cast<std::uint32_t*>(out), bytesPerRow));
    if (!src || !dst) {
        return false;
    }
    if (picture.transform != PictureTransform::none || uprightWidth != width ||
        uprightHeight != height) {
        // Output pixels to upright ones (the stretch), then to stored ones (the transform).
        const double sx = double(uprightWidth) / width;
        const double sy = double(uprightHeight) / height;
        const Affine a = storedFromUpright(picture.transform, uprightWidth, uprightHeight);
        pixman_f_transform_t f{};
        f.m[0][0] = a.xu * sx;
        f.m[0][1] = a.xv * sy;
        f.m[0][2] = a.x0;
        f.m[1][0] = a.yu * sx;
        f.m[1][1] = a.yv * sy;
        f.m[1][2] = a.y0;
        f.m[2][2] = 1;
        pixman_transform_t transform;
        if (!pixman_transform_from_pixman_f_transform(&transform, &f) ||
            !pixman_image_set_transform(src.get(), &transform)) {
            return false;
        }
        pixman_image_set_filter(src.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
    }
    // SRC from a format without alpha writes opaque pixels.
    pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), 0, 0, 0, 0, 0, 0, width,
                             height);
    return true;
}

} // namespace zin
