// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/GaussianBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zin {
namespace {

// One box of the approximation: `size` taps, reaching `before` values back.
struct Box {
    int size = 0;
    int before = 0;
};

// Three boxes whose succession approximates a Gaussian of `sigma` (the construction
// SVG's feGaussianBlur uses): d = floor(sigma * 3 * sqrt(2 pi) / 4 + 0.5); three
// centred boxes of d for odd d; for even d two boxes of d centred half a pixel to
// either side (so they cancel each other's shift) and one centred box of d + 1.
std::array<Box, 3> boxesFor(double sigma) {
    // Also refuses NaN, whose conversion to int would be undefined.
    if (!(sigma > 0 && sigma < 1e6)) {
        return {};
    }
    const int d =
        static_cast<int>(std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5));
    if (d % 2 == 1) {
        return {Box{d, d / 2}, Box{d, d / 2}, Box{d, d / 2}};
    }
    return {Box{d, d / 2}, Box{d, d / 2 - 1}, Box{d + 1, d / 2}};
}

void blurRows(float* plane, int width, int height, const std::array<Box, 3>& boxes) {
    std::vector<float> line(static_cast<std::size_t>(width));
    std::vector<double> prefix(static_cast<std::size_t>(width) + 1);
    for (int y = 0; y < height; ++y) {
        float* row = plane + static_cast<std::ptrdiff_t>(y) * width;
        std::copy(row, row + width, line.begin());
        for (const Box& box : boxes) {
            // Prefix sums in double: a running float sum over a long row would drift.
            prefix[0] = 0;
            for (int i = 0; i < width; ++i) {
                prefix[i + 1] = prefix[i] + line[i];
            }
            for (int i = 0; i < width; ++i) {
                const int lo = std::clamp(i - box.before, 0, width);
                const int hi = std::clamp(i - box.before + box.size, 0, width);
                line[i] = static_cast<float>((prefix[hi] - prefix[lo]) / box.size);
            }
        }
        std::copy(line.begin(), line.end(), row);
    }
}

// dst (height x width) = src (width x height) transposed, in tiles so that both sides
// stay in cache.
void transpose(const float* src, int width, int height, float* dst) {
    constexpr int tile = 32;
    for (int y0 = 0; y0 < height; y0 += tile) {
        for (int x0 = 0; x0 < width; x0 += tile) {
            const int y1 = std::min(y0 + tile, height);
            const int x1 = std::min(x0 + tile, width);
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    dst[static_cast<std::ptrdiff_t>(x) * height + y] =
                        src[static_cast<std::ptrdiff_t>(y) * width + x];
                }
            }
        }
    }
}

} // namespace

void gaussianBlur(std::span<float> plane, int width, int height, double sigma) {
    if (width < 0 || height < 0 ||
        plane.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        throw std::invalid_argument("gaussianBlur: the plane does not hold width * height values");
    }
    const std::array<Box, 3> boxes = boxesFor(sigma);
    if (!(boxes[0].size >= 2) || plane.empty()) {
        return;
    }
    // Rows are contiguous; columns are blurred as the rows of the transposed plane.
    blurRows(plane.data(), width, height, boxes);
    std::vector<float> transposed(plane.size());
    transpose(plane.data(), width, height, transposed.data());
    blurRows(transposed.data(), height, width, boxes);
    transpose(transposed.data(), height, width, plane.data());
}

} // namespace zin
