// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>

namespace zin {

// Blurs a plane of `width` x `height` floats (row-major, no row padding) in place with
// an approximate Gaussian of standard deviation `sigma` pixels: three box blurs per
// axis, whose sizes follow the usual box approximation (within a few percent of the
// true kernel). Values beyond the plane count as 0, so a caller that needs the blur to
// spread outward pads the plane by about 3 sigma. A sigma too small for a box of two
// pixels leaves the plane unchanged. Throws std::invalid_argument when the plane does
// not hold width * height values. Any thread; used once per bitmap, not per frame.
void gaussianBlur(std::span<float> plane, int width, int height, double sigma);

} // namespace zin
