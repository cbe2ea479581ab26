// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/GaussianBlur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

namespace zin {
namespace {

// Computed as half of erfc(-x / sqrt 2): 0.5 at x = 0 and about 0.84 at x = 1.
double normalCdf(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

TEST(GaussianBlurTest, StepEdgeFollowsTheNormalDistribution) {
    const int width = 600;
    const int height = 300;
    const double sigma = 20;
    std::vector<float> plane(width * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < 300; ++x) {
            plane[y * width + x] = 1;
        }
    }
    gaussianBlur(plane, width, height, sigma);

    // Far from the plane's borders a blurred step is the normal distribution function.
    for (int x : {220, 260, 280, 290, 300, 310, 320, 340, 380}) {
        // Pixel x has its centre at x + 0.5 and the step lies at 300, so x = 320 gives (300 -
        // 320.5) / 20 = -1.025 and an expected value of about 0.153.
        const double expected = normalCdf((300 - (x + 0.5)) / sigma);
        EXPECT_NEAR(plane[150 * width + x], expected, 0.015) << x;
    }
    // An impulse far from the borders keeps its mass, spread over about 3 sigma.
    std::vector<float> impulse(width * height);
    impulse[150 * width + 300] = 1;
    gaussianBlur(impulse, width, height, sigma);
    EXPECT_NEAR(std::accumulate(impulse.begin(), impulse.end(), 0.0), 1.0, 1e-4);
    EXPECT_NEAR(impulse[150 * width + 300], 1 / (2 * std::numbers::pi * sigma * sigma), 2e-5);
    // 80 px is 4 sigma: the blur has to end before that, so the value is exactly 0 and not merely
    // small.
    EXPECT_EQ(impulse[150 * width + 300 + 4 * 20], 0);
}

TEST(GaussianBlurTest, TinySigmaLeavesThePlaneAlone) {
    std::vector<float> plane{0, 1, 0, 0, 1, 0};
    const std::vector<float> original = plane;
    gaussianBlur(plane, 3, 2, 0.3);
    EXPECT_EQ(plane, original);
    // NaN is treated like a sigma too small to matter, not as an error.
    gaussianBlur(plane, 3, 2, std::nan(""));
    EXPECT_EQ(plane, original);
    // 4 x 2 needs eight values and the plane has six.
    EXPECT_THROW(gaussianBlur(plane, 4, 2, 5), std::invalid_argument);
}

} // namespace
} // namespace zin
