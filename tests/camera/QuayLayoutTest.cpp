// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/QuayLayout.h"
#include "camera/Backgrounds.h"
#include "camera/ExportSettings.h"

#include "i18n/L.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zin {
namespace {

// Rounding goes towards zero to an even number, so 1707.9 becomes 1706 and -3.5 becomes -2. NaN
// and infinity give 0, and large values such as 1e15 come through intact.
TEST(QuayLayoutTest, EvenIsTheLargestEvenIntegerNotAbove) {
    const std::pair<double, double> cases[] = {
        {1707.9, 1706},
        {7, 6},
        {0.5, 0},
        {8, 8},
        {1, 0},
        {-3.5, -2},
        {-7, -6},
        {1e15, 1e15},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (auto [x, expected] : cases) {
        EXPECT_EQ(QuayLayout::even(x), expected) << x;
    }
}

// The horizontal card is the source scaled to fit 1760 by 960, each side rounded down to even,
// then centred. A 1920 by 1080 source scales to 1706.67 by 960, so the width becomes 1706 and x is
// (1920 - 1706) / 2 = 107. A source with a zero side keeps that side at zero.
TEST(QuayLayoutTest, CanvasForEachFormat) {
    struct Case {
        Size source;
        Rect card;
    };
    const Case horizontal[] = {
        {{2880, 1800}, {192, 60, 1536, 960}}, {{1920, 1080}, {107, 60, 1706, 960}},
        {{3440, 1440}, {80, 172, 1760, 736}}, {{1080, 1920}, {690, 60, 540, 960}},
        {{1000, 1000}, {480, 60, 960, 960}},  {{1000, 0}, {80, 540, 1760, 0}},
        {{0, 1000}, {960, 60, 0, 960}},
    };
    for (const Case& c : horizontal) {
        EXPECT_EQ(QuayLayout::canvas(ExportFormat::horizontal, c.source),
                  (Canvas{{1920, 1080}, c.card, 28, true}))
            << c.source.width << "x" << c.source.height;
    }

    const Canvas vertical{{1080, 1920}, {40, 190, 1000, 1100}, 36, true};
    // The vertical card is the same whatever the source's shape; fitting the picture to it is left
    // to the crop.
    for (Size source : {Size{1920, 1080}, Size{1080, 1920}, Size{333, 77}}) {
        EXPECT_EQ(QuayLayout::canvas(ExportFormat::vertical, source), vertical);
    }

    // The original format has no margin: the card covers the canvas, and odd source sides lose one
    // pixel to become even.
    EXPECT_EQ(QuayLayout::canvas(ExportFormat::original, {1919, 1081}),
              (Canvas{{1918, 1080}, {0, 0, 1918, 1080}, 0, false}));
}

// The crop is the largest rectangle of the card's aspect that fits the source, divided by the zoom
// and then pushed back inside. A zoom of 0.5 acts as 1, and the centre (1.2, 1.0) ends up against
// the right and bottom edges.
TEST(QuayLayoutTest, CropKeepsTheCardAspectInsideTheSource) {
    const Size source{1920, 1080};
    const double vertical = 1000.0 / 1100.0;
    struct Case {
        double aspect;
        double zoom;
        Point center;
        CropRect expected;
    };
    // The card is narrower than the source, so at zoom 1 the crop takes the full height and this
    // width.
    const double w1 = 1080 * vertical; // 981.81...
    const Case cases[] = {
        {vertical, 1, {0.5, 0.5}, {(1920 - w1) / 2, 0, w1, 1080}},
        {vertical, 2, {0.0, 0.0}, {0, 0, w1 / 2, 540}},
        {vertical, 0.5, {0.5, 0.5}, {(1920 - w1) / 2, 0, w1, 1080}},
        {vertical, 2, {1.2, 1.0}, {1920 - w1 / 2, 540, w1 / 2, 540}},
        {vertical, 4, {0.25, 0.5}, {480 - w1 / 8, 540 - 135, w1 / 4, 270}},
        // A card wider than the source: full width.
        {16.0 / 5.0, 1, {0.5, 0.5}, {0, 540 - 300, 1920, 600}},
        {16.0 / 9.0, 1, {0.1, 0.9}, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        const CropRect r = QuayLayout::crop(source, c.aspect, c.zoom, c.center);
        SCOPED_TRACE(::testing::Message() << c.aspect << " z" << c.zoom << " (" << c.center.x
                                          << ", " << c.center.y << ")");
        EXPECT_NEAR(r.x, c.expected.x, 1e-9);
        EXPECT_NEAR(r.y, c.expected.y, 1e-9);
        EXPECT_NEAR(r.w, c.expected.w, 1e-9);
        EXPECT_NEAR(r.h, c.expected.h, 1e-9);
    }
    // These literals check the result without going through w1: (1920 - 981.818) / 2 = 469.091.
    const CropRect first = QuayLayout::crop(source, vertical, 1, {0.5, 0.5});
    EXPECT_NEAR(first.x, 469.0909090909, 1e-9);
    EXPECT_NEAR(first.w, 981.8181818181, 1e-9);
    EXPECT_NEAR(QuayLayout::crop(source, vertical, 2, {0, 0}).w, 490.9090909090, 1e-9);
}

TEST(QuayLayoutTest, MapPlacesSourcePointsOnTheCanvas) {
    const Size source{1920, 1080};
    const Rect card{40, 190, 1000, 1100};
    const CropRect crop = QuayLayout::crop(source, 1000.0 / 1100.0, 2, {0.3, 0.6});
    // Taken from the crop itself and not from the requested centre, so the check would hold even
    // if the crop had been shifted to stay inside.
    const Point centre{(crop.x + crop.w / 2) / source.width, (crop.y + crop.h / 2) / source.height};
    const Point mapped = QuayLayout::map(centre, source, crop, card);
    EXPECT_NEAR(mapped.x, card.midX(), 1e-9);
    EXPECT_NEAR(mapped.y, card.midY(), 1e-9);

    const Point topLeft = QuayLayout::map({crop.x / 1920, crop.y / 1080}, source, crop, card);
    EXPECT_NEAR(topLeft.x, 40, 1e-9);
    EXPECT_NEAR(topLeft.y, 190, 1e-9);
    // Points outside the crop are not clamped to the card: the source's bottom left corner lands
    // near (-633, 1620), left of the card and below it.
    const Point outside = QuayLayout::map({0, 1}, source, crop, card);
    EXPECT_LT(outside.x, card.minX());
    EXPECT_GT(outside.y, card.maxY());
}

TEST(QuayLayoutTest, ExportSettingsFormatsAndPresets) {
    EXPECT_EQ(ExportSettings{},
              (ExportSettings{ExportFormat::vertical, true, 2.0, true, true, 0, true, true}));

    struct Case {
        ExportFormat format;
        const char* raw;
        const char* title;
    };
    const Case formats[] = {
        {ExportFormat::vertical, "vertical", "Dọc 9:16"},
        {ExportFormat::horizontal, "horizontal", "Ngang 16:9"},
        {ExportFormat::original, "original", "Gốc"},
    };
    // The counts must agree before the loop indexes both lists, and a format added to only one of
    // them stops the test here.
    ASSERT_EQ(ExportFormats::allCases.size(), std::size(formats));
    for (std::size_t i = 0; i < std::size(formats); ++i) {
        const Case& c = formats[i];
        EXPECT_EQ(ExportFormats::allCases[i], c.format);
        EXPECT_EQ(rawValue(c.format), c.raw);
        EXPECT_EQ(id(c.format), c.raw);
        // Reading a raw value back must return the same format, so the two functions have to
        // change together.
        EXPECT_EQ(exportFormat(c.raw), c.format);
        EXPECT_EQ(title(c.format), L(c.title));
    }
    // The match is exact: a capital letter, a trailing space or an empty string gives no format
    // instead of a default.
    for (const char* raw : {"", "Vertical", "square", "vertical "}) {
        EXPECT_FALSE(exportFormat(raw).has_value()) << raw;
    }

    const std::vector<Backgrounds::Preset> presets = Backgrounds::presets();
    const std::vector<Backgrounds::Preset> expected = {
        {L("Xanh đêm"), {0.12, 0.17, 0.42}, {0.03, 0.04, 0.13}},
        {L("Tím"), {0.5, 0.28, 0.9}, {0.13, 0.05, 0.32}},
        {L("Hồng cam"), {1.0, 0.48, 0.36}, {0.55, 0.1, 0.36}},
        {L("Xanh lá"), {0.16, 0.72, 0.56}, {0.02, 0.18, 0.21}},
    };
    // Order matters as well as content, since the export settings refer to a background by its
    // index in this list.
    EXPECT_EQ(presets, expected);
}

} // namespace
} // namespace zin
