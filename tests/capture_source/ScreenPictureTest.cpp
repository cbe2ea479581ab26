// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing a display server's picture into a frame: turned upright, stretched, copied.
#include "capture/source/ScreenPicture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zin {
namespace {

// A 32-bit picture as rows of pixels (no padding).
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> p;
    std::uint32_t at(int x, int y) const { return p[std::size_t(y * width + x)]; }
    std::uint32_t& at(int x, int y) { return p[std::size_t(y * width + x)]; }
};

Pixels numbered(int width, int height) {
    Pixels u{width, height, std::vector<std::uint32_t>(std::size_t(width * height))};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Distinct colours, and a fourth byte that is not opaque.
            u.at(x, y) = 0x12000000u | std::uint32_t(0x10 * (x + 1)) << 16 |
                         std::uint32_t(0x10 * (y + 1)) << 8 | std::uint32_t(0x40 + x + 4 * y);
        }
    }
    return u;
}

// A quarter turn counter-clockwise: the top-right corner becomes the top-left one.
Pixels turnedCounterClockwise(const Pixels& in) {
    Pixels out{in.height, in.width, std::vector<std::uint32_t>(in.p.size())};
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            out.at(y, in.width - 1 - x) = in.at(x, y);
        }
    }
    return out;
}

Pixels mirrored(const Pixels& in) {
    Pixels out = in;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            out.at(in.width - 1 - x, y) = in.at(x, y);
        }
    }
    return out;
}

std::vector<std::uint32_t> draw(const ScreenPicture& picture, int width, int height,
                                bool* drawn = nullptr) {
    std::vector<std::uint32_t> out(std::size_t(width * height), 0xDEADBEEFu);
    const bool ok = drawScreenPicture(picture, reinterpret_cast<std::uint8_t*>(out.data()), width,
                                      height, width * 4);
    if (drawn != nullptr) {
        *drawn = ok;
    }
    return out;
}

ScreenPicture pictureOf(const Pixels& stored, PictureTransform transform,
                        pixman_format_code_t format = PIXMAN_x8r8g8b8) {
    return {reinterpret_cast<const std::uint8_t*>(stored.p.data()),
            format,
            stored.width,
            stored.height,
            stored.width * 4,
            transform};
}

TEST(ScreenPicture, EachTransformIsUndoneAndPositionsFollowThePixels) {
    const struct {
        PictureTransform transform;
        bool mirror;
        int quarterTurns;
    } cases[] = {
        {PictureTransform::none, false, 0},       {PictureTransform::rotated90, false, 1},
        {PictureTransform::rotated180, false, 2}, {PictureTransform::rotated270, false, 3},
        {PictureTransform::flipped, true, 0},     {PictureTransform::flipped90, true, 1},
        {PictureTransform::flipped180, true, 2},  {PictureTransform::flipped270, true, 3},
    };
    const Pixels upright = numbered(3, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.transform));
        // What the server did: mirror first, then turn.
        Pixels stored = c.mirror ? mirrored(upright) : upright;
        for (int i = 0; i < c.quarterTurns; ++i) {
            stored = turnedCounterClockwise(stored);
        }
        const ScreenPicture picture = pictureOf(stored, c.transform);
        ASSERT_EQ(picture.uprightWidth(), 3);
        ASSERT_EQ(picture.uprightHeight(), 2);
        bool drawn = false;
        const std::vector<std::uint32_t> out = draw(picture, 3, 2, &drawn);
        ASSERT_TRUE(drawn);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(out[std::size_t(y * 3 + x)], upright.at(x, y) | 0xFF000000u)
                    << "at " << x << "," << y;
            }
        }
        // Every stored pixel's centre lands on the centre of the upright pixel it became.
        for (int by = 0; by < stored.height; ++by) {
            for (int bx = 0; bx < stored.width; ++bx) {
                const ScreenPicture::Position p = picture.upright(bx + 0.5, by + 0.5);
                const int ux = int(p.x);
                const int uy = int(p.y);
                ASSERT_TRUE(ux >= 0 && ux < 3 && uy >= 0 && uy < 2) << p.x << "," << p.y;
                EXPECT_DOUBLE_EQ(p.x, ux + 0.5);
                EXPECT_DOUBLE_EQ(p.y, uy + 0.5);
                EXPECT_EQ(upright.at(ux, uy), stored.at(bx, by)) << "from " << bx << "," << by;
            }
        }
    }
}

TEST(ScreenPicture, SameSizeIsCopiedWithItsByteOrderAndRowPadding) {
    // Two pixels a row plus two of padding, which must not show.
    const std::vector<std::uint32_t> rows = {0x00112233u, 0x00445566u, 0xAAAAAAAAu, 0xAAAAAAAAu,
                                             0x7F778899u, 0x00AABBCCu, 0xAAAAAAAAu, 0xAAAAAAAAu};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rows.data());
    const std::vector<std::uint32_t> bgr =
        draw({bytes, PIXMAN_x8r8g8b8, 2, 2, 16, PictureTransform::none}, 2, 2);
    EXPECT_EQ(bgr,
              (std::vector<std::uint32_t>{0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu}));
    const std::vector<std::uint32_t> rgb =
        draw({bytes, PIXMAN_x8b8g8r8, 2, 2, 16, PictureTransform::none}, 2, 2);
    EXPECT_EQ(rgb,
              (std::vector<std::uint32_t>{0xFF332211u, 0xFF665544u, 0xFF998877u, 0xFFCCBBAAu}));
}

TEST(ScreenPicture, OtherSizesAreStretchedToFillTheFrame) {
    // A 2 x 2 picture on a 4 x 4 frame: the corners keep their pixels (the edges repeat),
    // and a quarter-turned picture is stretched after it is turned.
    Pixels stored = numbered(2, 2);
    std::vector<std::uint32_t> out = draw(pictureOf(stored, PictureTransform::none), 4, 4);
    EXPECT_EQ(out[0], stored.at(0, 0) | 0xFF000000u);
    EXPECT_EQ(out[3], stored.at(1, 0) | 0xFF000000u);
    EXPECT_EQ(out[12], stored.at(0, 1) | 0xFF000000u);
    EXPECT_EQ(out[15], stored.at(1, 1) | 0xFF000000u);

    // Stored 4 x 2 turned a quarter counter-clockwise: upright 2 x 4, drawn into 4 x 8.
    const Pixels upright = numbered(2, 4);
    stored = turnedCounterClockwise(upright);
    ASSERT_EQ(stored.width, 4);
    out = draw(pictureOf(stored, PictureTransform::rotated90), 4, 8);
    EXPECT_EQ(out[0], upright.at(0, 0) | 0xFF000000u);
    EXPECT_EQ(out[3], upright.at(1, 0) | 0xFF000000u);
    EXPECT_EQ(out[28], upright.at(0, 3) | 0xFF000000u);
    EXPECT_EQ(out[31], upright.at(1, 3) | 0xFF000000u);

    // A display of 16 bits a pixel goes through pixman's conversion: white stays white.
    const std::vector<std::uint16_t> white(12, 0xFFFFu); // 3 rows of 4 (one of padding)
    out = draw({reinterpret_cast<const std::uint8_t*>(white.data()), PIXMAN_r5g6b5, 3, 3, 8,
                PictureTransform::none},
               2, 2);
    EXPECT_EQ(out, std::vector<std::uint32_t>(4, 0xFFFFFFFFu));
}

TEST(ScreenPicture, NothingIsDrawnWithoutAPicture) {
    bool drawn = true;
    const std::vector<std::uint32_t> out =
        draw({nullptr, PIXMAN_x8r8g8b8, 2, 2, 8, PictureTransform::none}, 2, 2, &drawn);
    EXPECT_FALSE(drawn);
    EXPECT_EQ(out, std::vector<std::uint32_t>(4, 0xDEADBEEFu));
}

} // namespace
} // namespace zin
