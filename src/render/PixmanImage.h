// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PixmanImage.h"

#include <pixman.h>

#include <cstddef>

class QImage;

namespace zin {

// The renderer's pixman images (PixmanImage handles). An image is used by one thread at
// a time: transform, filter and repeat are state of the image, so a renderer shared
// between threads wraps its bitmaps anew for every frame instead of sharing handles.

// Wraps pixels owned by the caller without copying them; they must outlive the image.
// `stride` is in bytes and must be a positive multiple of 4, `pixels` 4-byte aligned.
// pixman only writes through the image when it is used as a destination, so
// read-only pixels may be wrapped for use as a source or mask. Throws
// std::invalid_argument for a bad size or stride, std::bad_alloc when pixman cannot
// allocate the header.
PixmanImage wrapPixels(pixman_format_code_t format, int width, int height, const void* pixels,
                       std::ptrdiff_t stride);

// An ARGB32_Premultiplied image as a8r8g8b8, an Alpha8 image as a8 (no copy). Throws
// std::invalid_argument for other formats.
PixmanImage wrapImage(const QImage& image);

// A mask of constant coverage `alpha` (0...1).
PixmanImage solidMask(double alpha);

// Maps destination pixel coordinates to source coordinates for the next composites
// with `image` as source: source = (dest.x * scaleX + offsetX, dest.y * scaleY +
// offsetY), continuous coordinates (pixel i spans [i, i + 1]). Returns false when the
// values do not fit pixman's 16.16 fixed point; nothing is changed then.
bool setAffine(pixman_image_t* image, double scaleX, double offsetX, double scaleY, double offsetY);

// Fills `dst` with `src` reduced to half size by exact 2 x 2 box averages: destination
// pixel (i, j) averages source pixels (x0 + 2i ... x0 + 2i + 1, y0 + 2j ... y0 + 2j + 1);
// positions past the source's edge repeat the edge. Leaves `src` with that transform,
// bilinear filtering and pad repeat.
void halveInto(pixman_image_t* src, int x0, int y0, pixman_image_t* dst);

} // namespace zin
