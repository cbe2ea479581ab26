// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/LastFrame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zin {
namespace {

// Goes through row(y) and sets width * 4 bytes in each row, so it relies on no particular row
// length. All four channels, alpha included, get the same level.
std::shared_ptr<PixelBuffer> picture(int width, int height, std::uint8_t level) {
    auto buffer = PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y) {
        std::memset(buffer->row(y), level, static_cast<std::size_t>(width) * 4);
    }
    return buffer;
}

using Frames = LastFrame<std::shared_ptr<PixelBuffer>>;

// What the cache hands back for `source` under `plan`: the output it holds, or null.
std::shared_ptr<PixelBuffer> reused(Frames& cache, const std::shared_ptr<PixelBuffer>& source,
                                    const FramePlan& plan) {
    // The shared pointer is copied out, so the tests compare which buffer came back, not what is
    // in it.
    const std::shared_ptr<PixelBuffer>* output = cache.reusable(source, plan);
    return output ? *output : nullptr;
}

// Two plans made with the same x compare equal, so a case changes x, or adds a ring afterwards, to
// get a different plan.
FramePlan planWithCursorAt(double x) {
    return FramePlan{.source = {64, 48},
                     .crop = {0, 0, 64, 48},
                     .rings = {},
                     .cursor = CursorPlan{.tip = {x, 10}, .height = 40}};
}

TEST(LastFrameTest, ReusesTheLastFrameOnlyForTheSamePlanOverTheSamePixels) {
    const auto rendered = picture(64, 48, 90);
    const auto output = picture(32, 32, 0);
    const auto copy = picture(64, 48, 90);
    const auto oneDifferentPixel = picture(64, 48, 90);
    // Row 47, pixel 63 is the last pixel, and one of its bytes is off by one level: a comparison
    // that stops early or allows a tolerance would miss it.
    oneDifferentPixel->row(47)[4 * 63 + 1] = 91;
    const auto otherSize = picture(64, 46, 90);

    struct Case {
        const char* name;
        std::shared_ptr<PixelBuffer> source;
        FramePlan plan;
        bool reused;
    };
    const Case cases[] = {
        {"the same picture and plan", rendered, planWithCursorAt(5), true},
        {"a picture with the same pixels", copy, planWithCursorAt(5), true},
        {"the cursor moved", rendered, planWithCursorAt(5.01), false},
        {"a ring appeared", rendered,
         [] {
             FramePlan plan = planWithCursorAt(5);
             plan.rings.push_back(RingPlan{.center = {5, 10}, .diameter = 34, .alpha = 0.95});
             return plan;
         }(),
         false},
        {"one pixel differs", oneDifferentPixel, planWithCursorAt(5), false},
        {"another size", otherSize, planWithCursorAt(5), false},
    };
    for (const Case& c : cases) {
        // A new cache for each case, so that no earlier case can have left an output in it.
        Frames cache(Frames::Pictures::alike);
        EXPECT_EQ(reused(cache, c.source, c.plan), nullptr) << "nothing rendered yet";
        cache.remember(rendered, planWithCursorAt(5), output);
        EXPECT_EQ(reused(cache, c.source, c.plan), c.reused ? output : nullptr) << c.name;
        // Taking only the same picture (the preview's choice), equal pixels are not it.
        Frames same(Frames::Pictures::same);
        // Only the first case gets its output back from this cache: `copy` has equal pixels but is
        // another buffer.
        same.remember(rendered, planWithCursorAt(5), output);
        EXPECT_EQ(reused(same, c.source, c.plan),
                  c.reused && c.source == rendered ? output : nullptr)
            << c.name;
        // Once told that what composes the frames changed, nothing is reused.
        cache.forget();
        EXPECT_EQ(reused(cache, c.source, c.plan), nullptr) << c.name;
    }
}

// Pictures kept as the decoder's I420 are compared plane by plane, and never equal a
// BGRA picture.
TEST(LastFrameTest, ComparesI420PicturesPlaneByPlane) {
    const auto i420 = [](std::uint8_t luma, std::uint8_t cr) {
        auto buffer = PixelBuffer::createI420(64, 48);
        // 64 bytes a row: luma has one byte per sample, unlike the four per pixel in picture().
        for (int y = 0; y < 48; ++y) {
            std::memset(buffer->row(y), luma, 64);
        }
        // Both chroma planes have half the width and height, 32 samples in 24 rows, and a row
        // length of their own.
        for (int y = 0; y < 24; ++y) {
            std::memset(buffer->chromaPlane(0) + y * buffer->chromaBytesPerRow(), 128, 32);
            std::memset(buffer->chromaPlane(1) + y * buffer->chromaBytesPerRow(), cr, 32);
        }
        return buffer;
    };
    const auto recorded = i420(90, 130);
    const auto output = picture(32, 32, 0);
    struct Case {
        const char* name;
        std::shared_ptr<PixelBuffer> source;
        bool reused;
    };
    const auto lastChromaSample = [&] {
        auto buffer = i420(90, 130);
        // Plane 1, row 23, column 31 is the very last sample of the last plane, so a comparison
        // notices it only if it goes through luma and both chroma planes to the end.
        buffer->chromaPlane(1)[23 * buffer->chromaBytesPerRow() + 31] = 131;
        return buffer;
    }();
    const Case cases[] = {
        {"the same pixels", i420(90, 130), true},
        {"other luma", i420(91, 130), false},
        {"the last chroma sample differs", lastChromaSample, false},
        {"a BGRA picture", picture(64, 48, 90), false},
    };
    for (const Case& c : cases) {
        Frames cache(Frames::Pictures::alike);
        // Every case passes a buffer made separately from `recorded`, so a hit comes from equal
        // samples and not from equal pointers.
        cache.remember(recorded, planWithCursorAt(5), output);
        EXPECT_EQ(reused(cache, c.source, planWithCursorAt(5)), c.reused ? output : nullptr)
            << c.name;
    }
}

} // namespace
} // namespace zin
