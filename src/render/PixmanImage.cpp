// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/PixmanImage.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace zin {

// Puts pixman headers around pixels that stay with the caller, and sets the transforms and filters
// used to scale them. wrapImage picks the pixman format for a QImage and leaves all checks to
// wrapPixels. halveInto builds on setAffine and then composites. Failed allocations are thrown,
// while setAffine reports a bad transform by its result.
PixmanImage wrapPixels(pixman_format_code_t format, int width, int height, const void* pixels,
                       std::ptrdiff_t stride) {
    if (width < 1 || height < 1 || pixels == nullptr || stride <= 0 || stride % 4 != 0 ||
        stride > INT32_MAX || reinterpret_cast<std::uintptr_t>(pixels) % 4 != 0) {
        throw std::invalid_argument("pixman image: bad size, stride or alignment");
    }
    // Gives 4 for a8r8g8b8 and 1 for a8. An a8 image 10 pixels wide thus needs a stride of at
    // least 10, and the multiple of 4 required above makes that 12.
    const int bytesPerPixel = PIXMAN_FORMAT_BPP(format) / 8;
    if (stride < static_cast<std::ptrdiff_t>(width) * bytesPerPixel) {
        throw std::invalid_argument("pixman image: stride shorter than a row");
    }
    // pixman takes a non-const pointer for every image; sources and masks are only read.
    auto* bits = static_cast<std::uint32_t*>(const_cast<void*>(pixels));
    PixmanImage image(
        pixman_image_create_bits(format, width, height, bits, static_cast<int>(stride)));
    if (!image) {
        throw std::bad_alloc();
    }
    return image;
}

PixmanImage wrapImage(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_ARGB32_Premultiplied:
        return wrapPixels(PIXMAN_a8r8g8b8, image.width(), image.height(), image.constBits(),
                          image.bytesPerLine());
    case QImage::Format_Alpha8:
        return wrapPixels(PIXMAN_a8, image.width(), image.height(), image.constBits(),
                          image.bytesPerLine());
    default:
        throw std::invalid_argument("pixman image: unsupported QImage format");
    }
}

PixmanImage solidMask(double alpha) {
    // Rounds to the nearest 16-bit value: 0.5 becomes 32768 and 1 becomes 65535. The clamp comes
    // first, so the conversion cannot leave the 16-bit range.
    const auto a = static_cast<std::uint16_t>(std::clamp(alpha, 0.0, 1.0) * 0xffff + 0.5);
    const pixman_color_t color{a, a, a, a};
    PixmanImage image(pixman_image_create_solid_fill(&color));
    if (!image) {
        throw std::bad_alloc();
    }
    return image;
}

bool setAffine(pixman_image_t* image, double scaleX, double offsetX, double scaleY,
               double offsetY) {
    pixman_f_transform f;
    pixman_f_transform_init_identity(&f);
    f.m[0][0] = scaleX;
    f.m[0][2] = offsetX;
    f.m[1][1] = scaleY;
    f.m[1][2] = offsetY;
    pixman_transform t;
    // The conversion to fixed point comes before the image is touched, so a value out of range
    // leaves the old transform in place.
    if (!pixman_transform_from_pixman_f_transform(&t, &f)) {
        return false;
    }
    return pixman_image_set_transform(image, &t) != 0;
}

void halveInto(pixman_image_t* src, int x0, int y0, pixman_image_t* dst) {
    // Bilinear sampling exactly on the corner shared by four pixels weighs each by a
    // quarter, which is the box average, and runs on pixman's SIMD scaling paths.
    setAffine(src, 2, x0, 2, y0);
    // The centre of destination column 0, at 0.5, maps to 2 * 0.5 + x0 = x0 + 1, the border
    // between source columns x0 and x0 + 1.
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    // The SRC operator overwrites `dst`, so its pixels need no clearing beforehand.
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0,
                             pixman_image_get_width(dst), pixman_image_get_height(dst));
}

} // namespace zin
