// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pictures of a recorded movie, decoded for the Wayland tests' pixel checks.

#include "media/PixelBuffer.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace zin::test {

struct Decoded {
    std::vector<std::shared_ptr<PixelBuffer>> frames; // BGRA
    std::vector<double> times;                        // presentation times in seconds
};

// Every picture of the movie's video track in order; a test failure when there is none.
Decoded decodeVideo(const std::filesystem::path& movie);

// How many pixels of two pictures of one size differ by more than `threshold`, summed
// over the three colour bytes: far above the encoder's noise, far below a window.
long differingPixels(const PixelBuffer& a, const PixelBuffer& b, int threshold = 60);

} // namespace zin::test
