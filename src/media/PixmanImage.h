// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pixman.h>

#include <memory>

namespace zin {

// Owning handle of a pixman image: dropping it drops one reference. Only the image
// header is owned; pixels the image was made over stay their maker's and must outlive
// it. The one handle type of every folder that draws or converts with pixman.
struct PixmanImageDeleter {
    void operator()(pixman_image_t* image) const noexcept { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageDeleter>;

} // namespace zin
