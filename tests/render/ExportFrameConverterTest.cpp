// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/ExportFrameConverter.h"

#include "media/ColorConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace zin {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
// Odd edges on purpose: chroma covers 2 x 2 pixels, so the converted area grows to
// even ones.
constexpr PlioRenderer::Area kChanging{9, 7, 41, 33};

// A frame whose pixels outside kChanging are the same in every frame (a ramp) and
// inside depend on `seed`.
std::shared_ptr<PixelBuffer> frame(int seed) {
    auto buffer = PixelBuffer::create(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool inside =
                x >= kChanging.x0 && x < kChanging.x1 && y >= kChanging.y0 && y < kChanging.y1;
            std::uint8_t* p = buffer->row(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(inside ? seed * 37 + x * 5 : x * 4);
            p[1] = static_cast<std::uint8_t>(inside ? seed * 11 + y * 3 : y * 5);
            p[2] = static_cast<std::uint8_t>(inside ? 255 - seed * 29 - x - y : 90);
            p[3] = 255;
        }
    }
    return buffer;
}

// The whole frame converted at once: what the encoder would have made of it.
std::shared_ptr<PixelBuffer> converted(const PixelBuffer& bgra) {
    auto picture = PixelBuffer::createI420(bgra.width(), bgra.height());
    convertBGRAToI420BT709(bgra.baseAddress(), bgra.bytesPerRow(), bgra.width(), bgra.height(),
                           {picture->baseAddress(), picture->bytesPerRow(), picture->chromaPlane(0),
                            picture->chromaBytesPerRow(), picture->chromaPlane(1),
                            picture->chromaBytesPerRow()});
    return picture;
}

::testing::AssertionResult samePlanes(const PixelBuffer& a, const PixelBuffer& b) {
    for (int y = 0; y < kHeight; ++y) {
        if (std::memcmp(a.row(y), b.row(y), kWidth) != 0) {
            return ::testing::AssertionFailure() << "luma row " << y << " differs";
        }
    }
    for (int i = 0; i < 2; ++i) {
        for (int y = 0; y < kHeight / 2; ++y) {
            if (std::memcmp(a.chromaPlane(i) + y * a.chromaBytesPerRow(),
                            b.chromaPlane(i) + y * b.chromaBytesPerRow(), kWidth / 2) != 0) {
                return ::testing::AssertionFailure() << "chroma plane " << i << " row " << y;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(ExportFrameConverterTest, EveryPictureIsTheWholeFrameConvertedAndHeldOnesAreNeverWritten) {
    ExportFrameConverter converter(kWidth, kHeight, kChanging);
    EXPECT_EQ(converter.convertedArea(), (PlioRenderer::Area{8, 6, 42, 34}));

    std::shared_ptr<PixelBuffer> first = converter.convert(*frame(1));
    ASSERT_EQ(first->format(), PixelBuffer::Format::i420);
    EXPECT_TRUE(samePlanes(*first, *converted(*frame(1))));

    // The first is still held (waiting for the encoder): the next frame gets a picture
    // of its own and the first keeps its pixels.
    std::shared_ptr<PixelBuffer> second = converter.convert(*frame(2));
    EXPECT_NE(second, first);
    EXPECT_TRUE(samePlanes(*second, *converted(*frame(2))));
    EXPECT_TRUE(samePlanes(*first, *converted(*frame(1))));

    // Let go, the first picture is used again: only the area is converted into it, and
    // the result is still the whole frame's conversion.
    const PixelBuffer* firstMemory = first.get();
    first.reset();
    std::shared_ptr<PixelBuffer> third = converter.convert(*frame(3));
    EXPECT_EQ(third.get(), firstMemory);
    EXPECT_TRUE(samePlanes(*third, *converted(*frame(3))));
    EXPECT_TRUE(samePlanes(*second, *converted(*frame(2))));

    second.reset();
    third.reset();
    std::shared_ptr<PixelBuffer> fourth = converter.convert(*frame(4));
    EXPECT_TRUE(samePlanes(*fourth, *converted(*frame(4))));
}

TEST(ExportFrameConverterTest, RefusesOddSizesAreasOutsideAndOtherFrames) {
    EXPECT_THROW(ExportFrameConverter(63, 48, {0, 0, 10, 10}), std::invalid_argument);
    EXPECT_THROW(ExportFrameConverter(64, 47, {0, 0, 10, 10}), std::invalid_argument);
    EXPECT_THROW(ExportFrameConverter(64, 48, {0, 0, 65, 10}), std::invalid_argument);
    EXPECT_THROW(ExportFrameConverter(64, 48, {-1, 0, 10, 10}), std::invalid_argument);
    EXPECT_THROW(ExportFrameConverter(64, 48, {10, 0, 9, 10}), std::invalid_argument);
    ExportFrameConverter converter(kWidth, kHeight, kChanging);
    EXPECT_THROW(converter.convert(*PixelBuffer::create(kWidth, kHeight + 2)),
                 std::invalid_argument);
    EXPECT_THROW(converter.convert(*PixelBuffer::createI420(kWidth, kHeight)),
                 std::invalid_argument);
    EXPECT_THROW(PixelBuffer::createI420(63, 48), std::invalid_argument);
}

} // namespace
} // namespace zin
