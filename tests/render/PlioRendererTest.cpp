// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/PlioRenderer.h"

#include "camera/Backgrounds.h"
#include "camera/QuayLayout.h"
#include "render/PlioBitmaps.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zin {
namespace {

// --- pictures -----------------------------------------------------------------------

struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

// Reads a pixel as one 32-bit word, 0xAARRGGBB, so the image must have a 32-bit format. Nothing
// checks x and y: callers assert the image's size before they index it by an expected one.
std::uint32_t raw(const QImage& image, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

// Premultiplied channels as stored.
Rgb rgbAt(const QImage& image, int x, int y) {
    // 0xff336699 gives r = 0x33 = 51, g = 0x66 = 102 and b = 0x99 = 153. Nothing is divided by
    // alpha, so a half transparent white reads as about 128.
    const std::uint32_t p = raw(image, x, y);
    return {static_cast<double>((p >> 16) & 0xff), static_cast<double>((p >> 8) & 0xff),
            static_cast<double>(p & 0xff)};
}

int alphaAt(const QImage& image, int x, int y) {
    return static_cast<int>(raw(image, x, y) >> 24);
}

// The plain mean of the stored channels, without weights for the eye. A transparent pixel counts
// as dark, since its premultiplied channels are 0.
double luminance(const QImage& image, int x, int y) {
    const Rgb c = rgbAt(image, x, y);
    return (c.r + c.g + c.b) / 3;
}

// Uses EXPECT for each channel, so one wrong pixel reports all its channels and the test goes on
// to the next point.
void expectColor(const QImage& image, int x, int y, Rgb expected, double tolerance,
                 const std::string& where) {
    const Rgb c = rgbAt(image, x, y);
    EXPECT_NEAR(c.r, expected.r, tolerance) << where << " at " << x << "," << y;
    EXPECT_NEAR(c.g, expected.g, tolerance) << where << " at " << x << "," << y;
    EXPECT_NEAR(c.b, expected.b, tolerance) << where << " at " << x << "," << y;
}

// The view points into the image's own memory, so the image must outlive it. A temporary passed as
// view(filled(...)) lives until the end of the full expression, which covers a render call made in
// it.
ImageView view(const QImage& image) {
    return {image.constBits(), image.width(), image.height(), image.bytesPerLine()};
}

// The colour is stored as given and must already be premultiplied. That makes no difference for
// opaque colours, and the marker value 0x12345678 is only compared, not blended.
QImage filled(int width, int height, QRgb color) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Red rises from left to right, green from top to bottom: a pixel's colour tells
// where in the recording it came from.
QImage ramp(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        // Dividing by height - 1 puts exactly 255 in the last row; the width works the same way.
        // Both sides must be at least 2, or this divides by zero.
        const auto g = static_cast<std::uint32_t>(std::lround(255.0 * y / (height - 1)));
        for (int x = 0; x < width; ++x) {
            const auto r = static_cast<std::uint32_t>(std::lround(255.0 * x / (width - 1)));
            row[x] = 0xff000000u | r << 16 | g << 8 | 0x40u;
        }
    }
    return image;
}

// The ramp's colour at a continuous source position.
Rgb rampAt(Size source, double x, double y) {
    const auto f = [](double v, double side) {
        // Pixel i has its centre at i + 0.5 and the colour 255 * i / (side - 1), hence the 0.5
        // taken off: 960.5 on a side of 1920 gives 255 * 960 / 1919 = 127.6. The clamp repeats the
        // edge pixel beyond the outermost centres. The result stays unrounded, so comparisons need
        // a tolerance.
        return std::clamp(255 * (v - 0.5) / (side - 1), 0.0, 255.0);
    };
    return {f(x, source.width), f(y, source.height), 0x40};
}

// The recorded colour that output pixel (x, y) of the card should show.
Rgb expectedPicture(const FramePlan& plan, const Rect& card, int x, int y) {
    // Takes the output pixel's centre into the card, scales it to the crop and adds the crop's
    // origin. For the vertical card at x = 40, 1000 wide, with a crop from 469.09, 981.82 wide,
    // pixel 540 maps to 469.09 + 500.5 * 0.98182 = 960.49.
    const double sx = plan.crop.x + (x + 0.5 - card.x) * plan.crop.w / card.width;
    const double sy = plan.crop.y + (y + 0.5 - card.y) * plan.crop.h / card.height;
    return rampAt(plan.source, sx, sy);
}

// --- recordings ---------------------------------------------------------------------

// Samples every 16 ms; the samples within half a step of a press time have the button
// down (one press each).
Track makeTrack(double duration, const std::function<Point(double)>& at,
                const std::vector<double>& presses = {}) {
    Track track{.duration = duration, .width = 1920, .height = 1080};
    // Times come from the integer i, not from a running sum, so rounding errors do not pile up
    // over a long track.
    for (int i = 0; i * 0.016 <= duration; ++i) {
        const double t = i * 0.016;
        const Point p = at(t);
        // 8.5 ms is a little more than half a step, so a press inside the track finds a sample
        // wherever it falls. A press at 1.0 lies halfway between samples 62 (0.992) and 63 (1.008)
        // and marks both; as neighbours they are still one press. A press at 2.0 hits sample 125
        // alone.
        const bool down = std::any_of(presses.begin(), presses.end(),
                                      [&](double c) { return std::fabs(t - c) < 0.0085; });
        track.samples.push_back({t, p.x, p.y, down});
    }
    return track;
}

// Ten seconds leave room after the presses at 1 and 2 s for the zoom and the rings the tests look
// at.
Track stillTrack(Point at, const std::vector<double>& presses = {}) {
    return makeTrack(
        10, [at](double) { return at; }, presses);
}

// Background 2 is the preset that the gradient test reads with presets()[2]; the two must change
// together.
ExportSettings settingsFor(ExportFormat format, bool cursor, bool clicks) {
    return ExportSettings{
        .format = format, .showCursor = cursor, .showClicks = clicks, .background = 2};
}

// --- the background model -----------------------------------------------------------

double phi(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// The gradient at pixel (x, y), darkened by the card's shadow: a rectangle 22 px down,
// blurred with sigma 35 (half the blur radius 70), black at 0.55. Exact away from the
// rounded corners, because a Gaussian blur of a rectangle is separable.
Rgb expectedBackground(const Canvas& canvas, const Backgrounds::Preset& preset, int x, int y) {
    const double px = x + 0.5;
    const double py = y + 0.5;
    const double ax = 0.35 * canvas.size.width;
    const double ay = canvas.size.height;
    // Projects the pixel's centre onto the line from the top left corner to (0.35 * width,
    // height): t is 0 at its start and 1 at its end. On a 1080 x 1920 canvas the bottom right
    // pixel projects to 1.07, beyond the end, so the clamp gives it the plain bottom colour.
    const double t = std::clamp((px * ax + py * ay) / (ax * ax + ay * ay), 0.0, 1.0);
    const Rect& c = canvas.card;
    const double sigma = 35;
    // Each difference of phi is the share of the blurred rectangle along one axis, near 1 deep
    // inside and 0.5 on an edge. Below the middle of a wide, tall card, at 22 px under its lower
    // edge, the factors are about 1 and 0.5, so the shadow is 0.55 * 0.5 = 0.275.
    const double shadow = 0.55 * (phi((px - c.minX()) / sigma) - phi((px - c.maxX()) / sigma)) *
                          (phi((py - c.minY() - 22) / sigma) - phi((py - c.maxY() - 22) / sigma));
    const auto channel = [&](int i) {
        // Black laid over a colour with opacity `shadow` leaves (1 - shadow) of it. The preset's
        // channels run from 0 to 1, hence the 255.
        return 255 * (preset.top[i] + (preset.bottom[i] - preset.top[i]) * t) * (1 - shadow);
    };
    return {channel(0), channel(1), channel(2)};
}

// --- tests --------------------------------------------------------------------------

TEST(PlioBitmapsTest, CursorAndRingBitmaps) {
    const QImage cursor = PlioBitmaps::cursor();
    // Later lines read fixed pixels of the bitmap, so a wrong size has to end the test.
    ASSERT_EQ(cursor.size(), QSize(64, 96));
    // The tip (4, 4) is on the black stroke; just inside the arrow it is white.
    EXPECT_GT(alphaAt(cursor, 4, 4), 200);
    EXPECT_LT(luminance(cursor, 4, 4), 40);
    // Pixel (20, 35) is 16 right and 31 down from the tip. The cursor test for whole frames looks
    // for white at the same place, scaled to the drawn size.
    EXPECT_EQ(alphaAt(cursor, 20, 35), 255);
    EXPECT_GT(luminance(cursor, 20, 35), 250);
    // Below the right wing's lower edge (y = 53.2) lies only the shadow, cast 2 px
    // down with sigma 3 at 0.45: 2.3 px beyond the shadow's edge at (45.5, 57.5).
    const double shadow = 0.45 * phi(-(57.5 - 55.2) / 3) * 255;
    // The phi term is about 0.22 there, which makes an alpha of about 25. With no shadow the value
    // would be 0, well outside the tolerance of 6.
    EXPECT_NEAR(alphaAt(cursor, 45, 57), shadow, 6);
    // Premultiplied black has 0 in every colour channel whatever its alpha, so a tinted shadow
    // would show up.
    EXPECT_LT(luminance(cursor, 45, 57), 2); // black
    // Nothing above the tip: the shadow falls down, not up.
    EXPECT_LT(alphaAt(cursor, 4, 0), 8);

    const QImage ring = PlioBitmaps::ring();
    ASSERT_EQ(ring.size(), QSize(200, 200));
    const auto blue = [](double alpha) {
        // Colour channels are premultiplied: at alpha 0.3 the blue channel is 76.5 and the red one
        // 0.18 * 76.5 = 13.8.
        return Rgb{0.18 * 255 * alpha, 0.52 * 255 * alpha, 255 * alpha};
    };
    expectColor(ring, 100, 100, blue(0.3), 1.5, "ring fill");
    EXPECT_NEAR(alphaAt(ring, 100, 100), 0.3 * 255, 1.5);
    // The stroke is 10 wide on a radius of 80, so it covers distances 75 to 85 from the centre.
    // Row 17 is 82.5 away, in the outer half, where no fill lies beneath.
    expectColor(ring, 100, 17, blue(0.95), 1.5, "ring stroke, outer half");
    // Row 22 is 77.5 away, in the inner half: the stroke covers 0.95 and lets 0.05 of the 0.3 fill
    // through, 0.965 in all.
    expectColor(ring, 100, 22, blue(0.95 + 0.05 * 0.3), 1.5, "ring stroke over the fill");
    // Row 12 is 87.5 away, beyond the stroke's outer edge at 85, so it must be fully transparent.
    EXPECT_EQ(alphaAt(ring, 100, 12), 0);
    EXPECT_EQ(alphaAt(ring, 5, 5), 0);
}

// Compares the prepared background with expectedBackground at chosen points. The points stay at
// the canvas border or beside the middle of a card edge, because the model ignores the rounding of
// the shadow's corners.
TEST(PlioRendererTest, BackgroundGradientAndCardShadow) {
    struct Case {
        ExportFormat format;
        Size source;
    };
    const Case cases[] = {
        {ExportFormat::vertical, {1920, 1080}},
        {ExportFormat::horizontal, {1920, 1080}},
        {ExportFormat::horizontal, {1080, 1920}},
    };
    const Backgrounds::Preset preset = Backgrounds::presets()[2];
    for (const Case& c : cases) {
        const PlioRenderer renderer(c.source, stillTrack({0.5, 0.5}),
                                    settingsFor(c.format, true, true));
        const Canvas& canvas = renderer.canvas();
        const QImage& background = renderer.background();
        // Stops on a wrong size, since the points below are worked out from the canvas and read
        // without a bounds check.
        ASSERT_EQ(background.size(),
                  QSize(static_cast<int>(canvas.size.width), static_cast<int>(canvas.size.height)));
        const int W = background.width();
        const int H = background.height();
        const Rect& card = canvas.card;
        const int midX = static_cast<int>(card.midX());
        const int midY = static_cast<int>(card.midY());
        std::vector<std::pair<int, int>> points = {{0, 0},         {W - 1, 0}, {0, H - 1},
                                                   {W - 1, H - 1}, {0, H / 2}, {W - 1, H / 2}};
        // Around the card's straight edges: the shadow is offset downward, so it is
        // much stronger below the card than above it.
        for (int distance : {5, 20, 60}) {
            // Points that fall off the canvas are left out. The vertical card starts at x = 40, so
            // a distance of 60 to its left would be column -20.
            if (card.minY() - distance >= 0) {
                points.push_back({midX, static_cast<int>(card.minY()) - distance});
            }
            if (card.maxY() + distance < H) {
                points.push_back({midX, static_cast<int>(card.maxY()) + distance});
            }
            if (card.minX() - distance >= 0) {
                points.push_back({static_cast<int>(card.minX()) - distance, midY});
            }
        }
        const std::string name = std::string(rawValue(c.format)) + " " +
                                 std::to_string(static_cast<int>(c.source.width));
        for (auto [x, y] : points) {
            expectColor(background, x, y, expectedBackground(canvas, preset, x, y), 3.5, name);
            // The shadow darkens the gradient but must not make it transparent: alpha stays 255
            // everywhere.
            EXPECT_EQ(alphaAt(background, x, y), 255);
        }
        // The card itself is near-black (0.05) under the picture.
        expectColor(background, midX, midY, {12.75, 12.75, 12.75}, 1, name + " card");
    }
}

TEST(PlioRendererTest, BackgroundPresetIndexIsClamped) {
    const std::vector<Backgrounds::Preset> presets = Backgrounds::presets();
    // Index 9 ends at the last preset, 3, and -2 at the first, 0; 1 is in range and stays as it
    // is.
    const std::pair<int, int> cases[] = {{9, 3}, {-2, 0}, {1, 1}};
    for (auto [index, expected] : cases) {
        ExportSettings settings;
        settings.background = index;
        const PlioRenderer renderer({1920, 1080}, stillTrack({0.5, 0.5}), settings);
        const auto& top = presets[static_cast<std::size_t>(expected)].top;
        // The top left pixel lies at the very start of the gradient, so it shows the preset's top
        // colour alone and tells the presets apart.
        expectColor(renderer.background(), 0, 0, {top[0] * 255, top[1] * 255, top[2] * 255}, 2,
                    "preset " + std::to_string(index));
    }
}

// Checks the card from the inside out: the picture on a grid, the straight edges, the background
// around the card and the four rounded corners. The expected picture comes from the crop in the
// plan, so zoomed and scaled cases need no figures of their own.
TEST(PlioRendererTest, CardShowsTheCropInsideTheRoundedMask) {
    struct Case {
        std::string name;
        ExportFormat format;
        Size source;
        double scale;
        std::vector<double> presses;
        double t;
    };
    const Case cases[] = {
        {"vertical", ExportFormat::vertical, {1920, 1080}, 1, {}, 1.0},
        {"vertical zoomed", ExportFormat::vertical, {1920, 1080}, 1, {1.0}, 2.0},
        {"horizontal", ExportFormat::horizontal, {1920, 1080}, 1, {}, 1.0},
        {"horizontal 4K", ExportFormat::horizontal, {3840, 2160}, 1, {}, 1.0},
        {"original", ExportFormat::original, {1919, 1081}, 1, {}, 1.0},
        {"vertical preview", ExportFormat::vertical, {1920, 1080}, 0.25, {}, 1.0},
        {"horizontal 4K preview zoomed", ExportFormat::horizontal, {3840, 2160}, 0.3, {1.0}, 2.0},
        // A 1760 x 44 card: its corner radius 28 is more than half its height.
        {"horizontal strip", ExportFormat::horizontal, {4000, 100}, 1, {}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cursor and rings are off, so the card holds nothing but the recording. The presses stay
        // in the track and still move the camera, which gives the zoomed cases.
        const PlioRenderer renderer(c.source, stillTrack({0.5, 0.5}, c.presses),
                                    settingsFor(c.format, false, false), c.scale);
        const QImage source =
            ramp(static_cast<int>(c.source.width), static_cast<int>(c.source.height));
        // The plan is made for the same time as the image, so its crop is the one the image was
        // drawn with.
        const FramePlan plan = renderer.plan(c.t, c.source);
        const QImage out = renderer.image(c.t, view(source));
        ASSERT_EQ(out.width(), renderer.outputSize().width);
        ASSERT_EQ(out.height(), renderer.outputSize().height);
        const Rect card = renderer.outputCard();
        const int x0 = static_cast<int>(card.minX());
        const int y0 = static_cast<int>(card.minY());
        const int x1 = static_cast<int>(card.maxX());
        const int y1 = static_cast<int>(card.maxY());

        if (c.name == "vertical") {
            // The middle 981.8 x 1080 of the recording fills the card (40, 190, 1000, 1100).
            EXPECT_EQ(renderer.outputSize(), (Size{1080, 1920}));
            EXPECT_EQ(card, (Rect{40, 190, 1000, 1100}));
            EXPECT_NEAR(plan.crop.x, 469.0909, 1e-3);
            EXPECT_NEAR(plan.crop.w, 981.8182, 1e-3);
            EXPECT_EQ(plan.crop.y, 0);
            EXPECT_EQ(plan.crop.h, 1080);
        }
        if (c.name == "original") {
            EXPECT_EQ(renderer.outputSize(), (Size{1918, 1080}));
            EXPECT_EQ(card, (Rect{0, 0, 1918, 1080}));
        }

        // The picture, on a grid and along the card's straight edges.
        const double radius = renderer.canvas().cornerRadius * c.scale;
        // Two pixels more than the radius keep the grid clear of the arcs and their soft edge.
        const int inset = static_cast<int>(radius) + 2;
        for (int i = 0; i <= 6; ++i) {
            for (int j = 0; j <= 6; ++j) {
                // Seven steps from one inset to the other. In the strip, 44 px high with an inset
                // of 30, the vertical span is 44 - 1 - 60 = -17, so y runs backwards from y0 + 30
                // to y0 + 13, which is still inside the card.
                const int x = x0 + inset + (x1 - x0 - 1 - 2 * inset) * i / 6;
                const int y = y0 + inset + (y1 - y0 - 1 - 2 * inset) * j / 6;
                expectColor(out, x, y, expectedPicture(plan, card, x, y), 2, "grid");
            }
        }
        const int midX = (x0 + x1) / 2;
        const int midY = (y0 + y1) / 2;
        // Straight edges, where the card has them (a strip lower than two radii has
        // round ends).
        std::vector<std::pair<int, int>> edges = {{midX, y0}, {midX, y1 - 1}};
        // For the strip this asks whether 44 > 2 * 28 + 2 = 58, so its left and right ends are
        // left out.
        if (y1 - y0 > 2 * radius + 2) {
            edges.insert(edges.end(), {{x0, midY}, {x1 - 1, midY}});
        }
        for (auto [x, y] : edges) {
            expectColor(out, x, y, expectedPicture(plan, card, x, y), 2, "edge");
        }

        // Without a frame the card is the whole output: there is no background to compare with and
        // no rounded corner.
        if (!renderer.canvas().framed) {
            continue;
        }
        // Outside the card nothing but the prepared background.
        const QImage& background = renderer.background();
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                // Raw words are compared, alpha included, with no tolerance: outside the card the
                // background has to be copied, not blended again.
                if ((x < x0 || x >= x1 || y < y0 || y >= y1) &&
                    raw(out, x, y) != raw(background, x, y)) {
                    ADD_FAILURE() << "pixel " << x << "," << y
                                  << " outside the card is not background";
                    // Ends the outer loop as well as the inner one, so a misplaced card reports
                    // one pixel and not thousands.
                    y = out.height();
                    break;
                }
            }
        }
        // Rounded corners: the outermost corner pixels show the background, a point
        // well inside the arc shows the picture.
        const int r = static_cast<int>(radius);
        // Each entry is a corner pixel of the card and the direction from it towards the card's
        // middle.
        for (auto [cx, cy, dx, dy] : {std::tuple{x0, y0, 1, 1},
                                      {x1 - 1, y0, -1, 1},
                                      {x0, y1 - 1, 1, -1},
                                      {x1 - 1, y1 - 1, -1, -1}}) {
            const QRgb bg = raw(background, cx, cy);
            expectColor(out, cx, cy, {1.0 * qRed(bg), 1.0 * qGreen(bg), 1.0 * qBlue(bg)}, 1,
                        "corner");
            // 45% of the radius along both axes. On the diagonal the arc passes 1 - 1 / sqrt 2,
            // about 29%, from the corner, so the point is inside it: for r = 28 it lies 12 px in,
            // and the arc about 8.
            const int ix = cx + dx * (r * 45 / 100);
            const int iy = cy + dy * (r * 45 / 100);
            expectColor(out, ix, iy, expectedPicture(plan, card, ix, iy), 2, "inside the arc");
        }
    }
}

// Checks the cursor twice: its place and height in the plan, then the drawn arrow, whose extent is
// measured by scanning for dark pixels on a white recording.
TEST(PlioRendererTest, CursorTipLandsOnThePointerAtItsSize) {
    struct Case {
        ExportFormat format;
        Size source;
        double height; // the cursor's height d in pixels
        Point tip;     // the card's centre, where the pointer (0.5, 0.5) is shown
    };
    const Case cases[] = {
        {ExportFormat::vertical, {1920, 1080}, 40, {540, 740}},
        {ExportFormat::horizontal, {3440, 1440}, 70, {960, 540}},
        {ExportFormat::original, {1280, 720}, 51.2, {640, 360}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.format)));
        const PlioRenderer renderer(c.source, stillTrack({0.5, 0.5}),
                                    settingsFor(c.format, true, false));
        const FramePlan plan = renderer.plan(3, c.source);
        ASSERT_TRUE(plan.cursor.has_value());
        EXPECT_NEAR(plan.cursor->tip.x, c.tip.x, 1e-6);
        EXPECT_NEAR(plan.cursor->tip.y, c.tip.y, 1e-6);
        EXPECT_DOUBLE_EQ(plan.cursor->height, c.height);

        const QImage white =
            filled(static_cast<int>(c.source.width), static_cast<int>(c.source.height), 0xffffffff);
        const QImage out = renderer.image(3, view(white));
        // The black stroke's extent: 1.6 units (half the stroke) beyond the outline
        // from (4, 4) to (54, 53.2) across and down to the tail at y = 84.
        const double k = c.height / 96;
        // The box starts inside out, so the first dark pixel sets all four sides. If none is found
        // it stays that way and the checks below fail.
        int left = out.width(), top = out.height(), right = -1, bottom = -1;
        // The window reaches one cursor height to each side and above the tip, and one and a half
        // below, enough for an arrow that ends 81.6 / 96 of the height down.
        for (int y = static_cast<int>(c.tip.y - c.height); y < c.tip.y + 1.5 * c.height; ++y) {
            for (int x = static_cast<int>(c.tip.x - c.height); x < c.tip.x + c.height; ++x) {
                // 100 separates stroke from shadow: a shadow of 0.45 black over white still leaves
                // 255 * 0.55 = 140.
                if (luminance(out, x, y) < 100) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    // One past the last dark pixel, so that right and bottom are edges, like the
                    // positions they are compared with.
                    right = std::max(right, x + 1);
                    bottom = std::max(bottom, y + 1);
                }
            }
        }
        EXPECT_NEAR(left, c.tip.x - 1.6 * k, 1.5);
        EXPECT_NEAR(top, c.tip.y - 1.6 * k, 1.5);
        // For a height of 40, k is 40 / 96 = 0.417: the right edge is expected at 540 + 21.5 =
        // 561.5 and the lower one at 740 + 34 = 774.
        EXPECT_NEAR(right, c.tip.x + 51.6 * k, 1.5);
        EXPECT_NEAR(bottom, c.tip.y + 81.6 * k, 1.5);
        // White inside the arrow.
        EXPECT_GT(
            luminance(out, static_cast<int>(c.tip.x + 16 * k), static_cast<int>(c.tip.y + 31 * k)),
            245);
    }
}

TEST(PlioRendererTest, PressesCloserThanAFrameDrawOneRing) {
    // A press every 2 ms for a second: 500 presses, 300 of them inside one ring's life.
    Track track{.duration = 1.0, .width = 1920, .height = 1080};
    for (int i = 0; i <= 1000; ++i) {
        // Odd samples have the button down and even ones up, so every press is released 1 ms later
        // and counts as a press of its own.
        track.samples.push_back({i * 0.001, 0.5, 0.5, i % 2 == 1});
    }
    const PlioRenderer renderer({1920, 1080}, track,
                                settingsFor(ExportFormat::vertical, false, true));
    ASSERT_EQ(renderer.clicks().size(), 500u);
    // At 0.9 s the last 0.6 s lie wholly within the run of presses, so the number of rings is not
    // cut short by the start of the track.
    const FramePlan plan = renderer.plan(0.9, {1920, 1080});
    // One ring per output frame of the last 0.6 s at most, and still rings there.
    EXPECT_LE(plan.rings.size(), 37u);
    // The lower limit rejects merging that goes too far, such as one ring for the whole run.
    EXPECT_GE(plan.rings.size(), 30u);
}

// Follows one ring through its life of 0.6 s: the moment of the press, halfway, just before the
// end, exactly at the end, and before the press. The last two must draw nothing.
TEST(PlioRendererTest, RingsGrowAndFadeAfterAPress) {
    const PlioRenderer renderer({1920, 1080}, stillTrack({0.5, 0.5}, {2.0}),
                                settingsFor(ExportFormat::vertical, false, true));
    ASSERT_EQ(renderer.clicks().size(), 1u);
    // Times are counted from the click the renderer found, because a press can only start at a
    // sample's time.
    const double c = renderer.clicks()[0];
    const QImage black = filled(1920, 1080, 0xff000000);
    // The cursor's height for this format and source, the unit in which the ring's diameter is
    // given.
    const double d = 40;
    struct Case {
        double sinceClick;
        bool drawn;
        double diameter;
        double alpha;
    };
    // At the press the diameter is 0.5 * 1.7 = 0.85 of d, so 34 px. Halfway it is (0.75 * 1.9 +
    // 0.5) * 1.7 * 40 = 130.9 px with half the first alpha: growth has done three quarters of its
    // way in half the time, while the fading is even. A diameter of 0 in the table means that the
    // size is not checked.
    const Case cases[] = {
        {0.0, true, 0.85 * d, 0.95}, {0.3, true, (0.75 * 1.9 + 0.5) * 1.7 * d, 0.475},
        {0.59, true, 0, 0},          {0.6, false, 0, 0},
        {-0.1, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sinceClick);
        const double t = c + k.sinceClick;
        const FramePlan plan = renderer.plan(t, {1920, 1080});
        const QImage out = renderer.image(t, view(black));
        if (!k.drawn) {
            EXPECT_TRUE(plan.rings.empty());
            // The 200 px square around the card's centre, where a ring would be. The recording is
            // black, so any trace of blue shows.
            for (int y = 640; y < 840; ++y) {
                for (int x = 440; x < 640; ++x) {
                    ASSERT_EQ(raw(out, x, y), 0xff000000u) << x << "," << y;
                }
            }
            continue;
        }
        // rings[0] is read next, so an empty list has to stop the test.
        ASSERT_EQ(plan.rings.size(), 1u);
        const RingPlan& ring = plan.rings[0];
        EXPECT_NEAR(ring.center.x, 540, 1e-6); // the card's centre
        EXPECT_NEAR(ring.center.y, 740, 1e-6);
        if (k.diameter == 0) {
            continue;
        }
        EXPECT_NEAR(ring.diameter, k.diameter, 1e-9);
        EXPECT_NEAR(ring.alpha, k.alpha, 1e-12);
        // The ring's translucent fill over black at the centre.
        EXPECT_NEAR(rgbAt(out, 540, 740).b, 0.3 * 255 * k.alpha, 3);
        // Of the cases, only the ring of 130.9 px gets this far. At 34 px the stroke would be 1.7
        // px wide, too thin to measure.
        if (k.diameter > 100) {
            // Its stroke, 10 / 200 of the diameter wide, is centred 80 / 200 of the
            // diameter from the centre.
            int peak = 540;
            for (int x = 540; x < 540 + k.diameter / 2 + 10; ++x) {
                // Walks right from the centre to a little beyond the ring's edge. The strict
                // comparison keeps the first of several equally bright pixels.
                if (rgbAt(out, x, 740).b > rgbAt(out, peak, 740).b) {
                    peak = x;
                }
            }
            // The level halfway between stroke and fill, not half the peak, as the inside of the
            // ring is not black. At alpha 0.475 the fill is about 36 and the stroke about 115, so
            // the edges are taken at about 76.
            const double half = (rgbAt(out, peak, 740).b + rgbAt(out, 540, 740).b) / 2;
            int inner = peak;
            int outer = peak;
            while (rgbAt(out, inner - 1, 740).b > half) {
                --inner;
            }
            while (rgbAt(out, outer + 1, 740).b > half) {
                ++outer;
            }
            // inner and outer are both inside the stroke, so its edges are at inner and outer + 1.
            // The expected distance is 0.4 * 130.9 = 52.4 px and the width 6.5 px.
            EXPECT_NEAR((inner + outer + 1) / 2.0 - 540, 0.4 * k.diameter, 1.0);
            EXPECT_NEAR(outer + 1 - inner, 0.05 * k.diameter, 1.5);
            EXPECT_NEAR(rgbAt(out, peak, 740).b, 255 * k.alpha * 0.95, 8);
        }
    }
}

TEST(PlioRendererTest, RingStaysWhereThePressWasWhileTheCameraMoves) {
    // The pointer rests at a quarter of the width, presses at 1 s, and 0.1 s later jumps
    // to three quarters; the zoom around the press moves the camera meanwhile.
    const Track track = makeTrack(5,
                                  [](double t) {
                                      return t <= 1.1 ? Point{0.25, 0.5} : Point{0.75, 0.5};
                                  },
                                  {1.0});
    const PlioRenderer renderer({1280, 720}, track,
                                settingsFor(ExportFormat::original, true, true));
    // at() throws if no click was found, where [] would read beyond the vector.
    const double c = renderer.clicks().at(0);
    const FramePlan atPress = renderer.plan(c, {1280, 720});
    const FramePlan later = renderer.plan(c + 0.3, {1280, 720});
    // The test means something only if the camera has moved between the two moments.
    ASSERT_NE(atPress.crop, later.crop);
    ASSERT_EQ(later.rings.size(), 1u);
    // Takes the place of the press through the later crop: the ring stays with the recorded
    // content, not with its old place in the output.
    const Point expected =
        QuayLayout::map({0.25, 0.5}, {1280, 720}, later.crop, renderer.outputCard());
    EXPECT_NEAR(later.rings[0].center.x, expected.x, 0.5);
    EXPECT_NEAR(later.rings[0].center.y, expected.y, 0.5);
    // The cursor has followed the pointer's jump. This distance shows that the ring does not
    // simply use the pointer's present position.
    EXPECT_GT(std::hypot(later.cursor->tip.x - expected.x, later.cursor->tip.y - expected.y), 200);

    const QImage out = renderer.image(c + 0.3, view(filled(1280, 720, 0xff000000)));
    const Rgb centre = rgbAt(out, static_cast<int>(expected.x), static_cast<int>(expected.y));
    // The drawn picture has to agree with the plan: the ring's fill, 0.3 of the ring's alpha, is
    // found at the computed point.
    EXPECT_NEAR(centre.b, 0.3 * 255 * later.rings[0].alpha, 3);
}

TEST(PlioRendererTest, OriginalFormatShowsOnlyTheRecording) {
    const PlioRenderer renderer({1919, 1081}, stillTrack({0.5, 0.5}),
                                settingsFor(ExportFormat::original, false, false));
    EXPECT_TRUE(renderer.background().isNull());
    // Odd sides are cut to even ones, 1919 x 1081 to 1918 x 1080. With a recording of one colour,
    // every output pixel must have exactly that colour, however the picture is sampled.
    const QImage out = renderer.image(1, view(filled(1919, 1081, 0xff336699)));
    ASSERT_EQ(out.size(), QSize(1918, 1080));
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            ASSERT_EQ(raw(out, x, y), 0xff336699u) << x << "," << y;
        }
    }
}

// The export hands the renderer views into decoder frames and pool buffers: rows may
// be longer than the picture, and nothing outside the view may be read or written.
TEST(PlioRendererTest, ViewsIntoLargerBuffersRenderIdentically) {
    struct Case {
        ExportFormat format;
        Size source;
    };
    const Case cases[] = {
        {ExportFormat::vertical, {1920, 1080}},
        {ExportFormat::horizontal, {3840, 2160}},
        {ExportFormat::original, {1280, 720}},
    };
    // The pointer in the top-right corner and a press: cursor and ring reach past the
    // card's rounded corner and past the canvas.
    const Track track = stillTrack({0.995, 0.01}, {1.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.format)));
        const PlioRenderer renderer(c.source, track, settingsFor(c.format, true, true));
        // 0.2 s into a life of 0.6 s, so the ring is drawn along with the cursor.
        const double t = renderer.clicks().at(0) + 0.2;
        const int sw = static_cast<int>(c.source.width);
        const int sh = static_cast<int>(c.source.height);
        const QImage tight = ramp(sw, sh);
        // The reference: the same picture in an image of just its own size.
        const QImage expected = renderer.image(t, view(tight));

        // The picture goes to (13, 7), which leaves magenta 13 px to the left, 11 to the right, 7
        // above and 3 below. The ramp's blue is 0x40 and magenta's 0xff, so a sample taken from
        // outside the picture changes the result.
        QImage sourceBuffer = filled(sw + 24, sh + 10, 0xffff00ff);
        for (int y = 0; y < sh; ++y) {
            std::memcpy(sourceBuffer.scanLine(y + 7) + 13 * 4, tight.constScanLine(y),
                        static_cast<std::size_t>(sw) * 4);
        }
        // The view starts at the picture's first pixel but keeps the larger buffer's row length;
        // sw * 4 would slant the picture.
        const ImageView source{sourceBuffer.constBits() + 7 * sourceBuffer.bytesPerLine() + 13 * 4,
                               sw, sh, sourceBuffer.bytesPerLine()};

        const int ow = expected.width();
        const int oh = expected.height();
        const int margin = 16;
        // A margin of 16 px on all sides holds a marker value. A write outside the view replaces
        // it and is found below.
        QImage destBuffer = filled(ow + 2 * margin, oh + 2 * margin, 0x12345678);
        const MutableImageView dest{destBuffer.bits() + margin * destBuffer.bytesPerLine() +
                                        margin * 4,
                                    ow, oh, destBuffer.bytesPerLine()};
        renderer.render(t, source, dest);

        for (int y = 0; y < destBuffer.height(); ++y) {
            for (int x = 0; x < destBuffer.width(); ++x) {
                const bool inside =
                    x >= margin && x < margin + ow && y >= margin && y < margin + oh;
                // One pass over the whole buffer checks both rules: the picture inside the view,
                // the untouched marker around it.
                const std::uint32_t want =
                    inside ? raw(expected, x - margin, y - margin) : 0x12345678u;
                ASSERT_EQ(raw(destBuffer, x, y), want) << x << "," << y;
            }
        }
        if (renderer.canvas().framed) {
            // Cursor and ring are clipped by the rounded corner: the card's top-right
            // corner pixel stays background.
            const Rect card = renderer.outputCard();
            const int x = static_cast<int>(card.maxX()) - 1;
            const int y = static_cast<int>(card.minY());
            // Without a cursor in the plan the corner would be background anyway and the next
            // check would prove nothing.
            ASSERT_TRUE(renderer.plan(t, c.source).cursor.has_value());
            EXPECT_EQ(raw(expected, x, y), raw(renderer.background(), x, y));
        }
    }
}

// The export composes every frame over the one before and converts only what can
// change: a frame rendered that way is the frame rendered afresh, and what lies
// outside the changing area is the same in every frame.
TEST(PlioRendererTest, AFrameRenderedOverAnEarlierOneIsTheFrameRenderedAfresh) {
    const Track track = stillTrack({0.995, 0.01}, {1.0});
    for (const ExportFormat format :
         {ExportFormat::vertical, ExportFormat::horizontal, ExportFormat::original}) {
        SCOPED_TRACE(std::string(rawValue(format)));
        const Size source{1280, 720};
        const PlioRenderer renderer(source, track, settingsFor(format, true, true));
        // The rectangle is half open, x0 <= x < x1 and y0 <= y < y1, in output pixels. With a
        // frame it is the card, without one the whole output.
        const PlioRenderer::Area area = renderer.changingArea();
        const Rect card = renderer.outputCard();
        const int ow = static_cast<int>(renderer.outputSize().width);
        const int oh = static_cast<int>(renderer.outputSize().height);
        if (renderer.canvas().framed) {
            EXPECT_EQ(area, (PlioRenderer::Area{
                                static_cast<int>(card.minX()), static_cast<int>(card.minY()),
                                static_cast<int>(card.maxX()), static_cast<int>(card.maxY())}));
        } else {
            EXPECT_EQ(area, (PlioRenderer::Area{0, 0, ow, oh}));
        }
        const QImage before = ramp(1280, 720);
        const QImage after = filled(1280, 720, 0xff20a040);
        // Before: the press's ring and the cursor; after: no ring, another picture.
        const double t1 = renderer.clicks().at(0) + 0.2;
        // Three seconds later the ring, which lives 0.6 s, is gone, so anything left of it must
        // have been painted over.
        const double t2 = t1 + 3;
        QImage canvas = renderer.image(t1, view(before));
        const QImage fresh = renderer.image(t2, view(after));
        // Draws straight into the earlier frame's pixels, so whatever this call fails to repaint
        // remains as a difference from `fresh`.
        renderer.renderChanging(
            renderer.plan(t2, source), view(after),
            {canvas.bits(), canvas.width(), canvas.height(), canvas.bytesPerLine()});
        // Rendered again, because `canvas` no longer holds the earlier frame.
        const QImage first = renderer.image(t1, view(before));
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                ASSERT_EQ(raw(canvas, x, y), raw(fresh, x, y)) << x << "," << y;
                const bool inside = x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1;
                if (!inside) {
                    ASSERT_EQ(raw(first, x, y), raw(fresh, x, y)) << "outside " << x << "," << y;
                }
            }
        }
        // A renderer that kept only the changing area's background (as the export's
        // does after its first frame) composes the same frame, corners and all, and
        // refuses to draw a whole one.
        PlioRenderer cut(source, track, settingsFor(format, true, true));
        // Changes the renderer for good, so it is done to a second one and `renderer` keeps its
        // whole background for the next checks.
        cut.keepChangingBackgroundOnly();
        // copy() makes pixels of its own for the call to overwrite.
        QImage again = first.copy();
        cut.renderChanging(cut.plan(t2, source), view(after),
                           {again.bits(), again.width(), again.height(), again.bytesPerLine()});
        for (int y = 0; y < oh; ++y) {
            // Compares the row's ow * 4 bytes of pixels and leaves out any padding behind them.
            ASSERT_EQ(std::memcmp(again.constScanLine(y), fresh.constScanLine(y),
                                  static_cast<std::size_t>(ow) * 4),
                      0)
                << "with the background cut, row " << y;
        }
        if (renderer.canvas().framed) {
            // A whole frame needs the background around the card, which this renderer has given
            // up. Without a frame there was none to give up, so the call below still works.
            EXPECT_THROW(cut.image(t2, view(after)), std::logic_error);
        } else {
            EXPECT_NO_THROW(cut.image(t2, view(after)));
        }
    }
}

// The export converts only the part of a recorded picture a frame reads: whatever lies
// outside sourceArea, the frame is the same.
TEST(PlioRendererTest, NothingOutsideTheSourceAreaReachesTheFrame) {
    struct Case {
        const char* name;
        ExportFormat format;
        Size source;
        Point pointer;
        double t; // after the press at 1 s: zoomed in
    };
    const Case cases[] = {
        {"vertical, not zoomed", ExportFormat::vertical, {1920, 1080}, {0.5, 0.5}, 0.2},
        {"vertical, zoomed at the top left corner",
         ExportFormat::vertical,
         {1920, 1080},
         {0.01, 0.02},
         2.0},
        {"horizontal 4K (halvings), zoomed at the bottom right",
         ExportFormat::horizontal,
         {3840, 2160},
         {0.99, 0.98},
         2.0},
        {"vertical 4K (halvings), not zoomed",
         ExportFormat::vertical,
         {3840, 2160},
         {0.3, 0.6},
         0.2},
        {"original", ExportFormat::original, {1280, 720}, {0.5, 0.5}, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlioRenderer renderer(c.source, stillTrack(c.pointer, {1.0}),
                                    settingsFor(c.format, true, true));
        const int sw = static_cast<int>(c.source.width);
        const int sh = static_cast<int>(c.source.height);
        const QImage full = ramp(sw, sh);
        // One plan serves sourceArea and the later render from a part, so both use the same crop.
        const FramePlan plan = renderer.plan(c.t, c.source);
        const PlioRenderer::Area area = renderer.sourceArea(plan);
        // An empty area would leave the rest of the case with nothing to compare.
        ASSERT_LT(area.x0, area.x1);
        ASSERT_LT(area.y0, area.y1);
        // Magenta everywhere except in the area. Its blue of 0xff against the ramp's 0x40 shows
        // any sample taken from beyond the area.
        QImage partial = filled(sw, sh, 0xffff00ff);
        for (int y = area.y0; y < area.y1; ++y) {
            std::memcpy(partial.scanLine(y) + area.x0 * 4, full.constScanLine(y) + area.x0 * 4,
                        static_cast<std::size_t>(area.x1 - area.x0) * 4);
        }
        const QImage expected = renderer.image(c.t, view(full));
        const QImage got = renderer.image(c.t, view(partial));
        ASSERT_EQ(got.size(), expected.size());
        for (int y = 0; y < got.height(); ++y) {
            ASSERT_EQ(std::memcmp(got.constScanLine(y), expected.constScanLine(y),
                                  static_cast<std::size_t>(got.width()) * 4),
                      0)
                << "row " << y;
        }
        // Only the area itself, as a part of the frame: the same frame again.
        const QImage part = full.copy(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
        // The image starts with undefined pixels, so the comparison with `expected` also shows
        // that every pixel is written.
        QImage fromPart(expected.size(), QImage::Format_ARGB32_Premultiplied);
        const MutableImageView out{fromPart.bits(), fromPart.width(), fromPart.height(),
                                   fromPart.bytesPerLine()};
        // The two offsets say where the part's first pixel lies in the recording; the plan's crop
        // still counts from the recording's own corner.
        renderer.render(plan, PlioRenderer::SourcePart{view(part), area.x0, area.y0}, out);
        for (int y = 0; y < fromPart.height(); ++y) {
            ASSERT_EQ(std::memcmp(fromPart.constScanLine(y), expected.constScanLine(y),
                                  static_cast<std::size_t>(fromPart.width()) * 4),
                      0)
                << "from the part, row " << y;
        }
        // A part that lacks some of the area, or lies beyond the frame, is refused.
        const QImage less =
            full.copy(area.x0 + 1, area.y0, area.x1 - area.x0 - 1, area.y1 - area.y0);
        // This part starts one column late, so it lacks the area's first column.
        EXPECT_THROW(
            renderer.render(plan, PlioRenderer::SourcePart{view(less), area.x0 + 1, area.y0}, out),
            std::invalid_argument);
        // With its left side at sw the part lies wholly to the right of the recording.
        EXPECT_THROW(renderer.render(plan, PlioRenderer::SourcePart{view(part), sw, area.y0}, out),
                     std::invalid_argument);
        // At this time the crop is 981.8 of 1920 px, 51% of the width. The limit of 3 / 5, 1152
        // px, leaves room for the pixels that filtering reads beside it.
        if (c.format == ExportFormat::vertical && c.t < 1) {
            EXPECT_LT(area.x1 - area.x0, sw * 3 / 5) << "the card shows about half the width";
        }
    }
}

// Follows every line to its place in the output and measures how dark it is there. Both the
// faintest and the darkest line are limited, so lines may neither vanish nor differ much in
// strength.
TEST(PlioRendererTest, DownscaledThinLinesStayVisible) {
    // One-pixel black lines every 7 px on white, recorded at 4K and shown about 2 and
    // 2.25 times smaller. Plain bilinear sampling, with taps 2 px apart, would step
    // over some lines entirely.
    QImage source = filled(3840, 2160, 0xffffffff);
    std::vector<int> lines;
    for (int x = 3; x < 3840; x += 7) {
        lines.push_back(x);
    }
    for (int y = 0; y < 2160; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(source.scanLine(y));
        for (int x : lines) {
            row[x] = 0xff000000;
        }
    }
    for (ExportFormat format : {ExportFormat::vertical, ExportFormat::horizontal}) {
        SCOPED_TRACE(std::string(rawValue(format)));
        const PlioRenderer renderer({3840, 2160}, stillTrack({0.5, 0.5}),
                                    settingsFor(format, false, false));
        const FramePlan plan = renderer.plan(1, {3840, 2160});
        const QImage out = renderer.image(1, view(source));
        const Rect card = renderer.outputCard();
        const int y = static_cast<int>(card.midY());
        // Output pixels per recorded pixel, a little over 0.5 in the vertical case, so a line is
        // about half an output pixel wide.
        const double s = card.width / plan.crop.w;
        // Starts at 0 because it collects the largest value, the weakest line; `darkest` starts at
        // 255 because it collects the smallest.
        double faintest = 0;
        double darkest = 255;
        for (int line : lines) {
            const double x = card.x + (line + 0.5 - plan.crop.x) * s;
            // Leaves out 40 px at both sides of the card, and with them the lines outside the
            // vertical format's crop.
            if (x < card.x + 40 || x > card.maxX() - 40) {
                continue;
            }
            // The darkest of three neighbouring pixels stands for the line, since its centre may
            // fall between two pixels and share its darkness among them.
            double dip = 255;
            for (int xi = static_cast<int>(x) - 1; xi <= static_cast<int>(x) + 1; ++xi) {
                dip = std::min(dip, luminance(out, xi, y));
            }
            faintest = std::max(faintest, dip);
            darkest = std::min(darkest, dip);
        }
        // Every line is still there, at much the same strength (no moiré).
        EXPECT_LT(faintest, 200);
        // A black line that covers half of one output pixel leaves it at about 127, between the
        // two limits; a line split over two pixels is lighter.
        EXPECT_GT(darkest, 100);
    }
}

TEST(PlioRendererTest, PreviewScaleKeepsTheGeometry) {
    const Track track = stillTrack({0.5, 0.5});
    const ExportSettings settings = settingsFor(ExportFormat::vertical, true, false);
    const PlioRenderer full({1920, 1080}, track, settings);
    const PlioRenderer small({1920, 1080}, track, settings, 0.25);
    EXPECT_EQ(small.outputSize(), (Size{270, 480}));
    // A quarter of the card (40, 190, 1000, 1100). Its y would be 47.5 and is rounded to a whole
    // pixel, 48.
    EXPECT_EQ(small.outputCard(), (Rect{10, 48, 250, 275}));
    EXPECT_DOUBLE_EQ(small.plan(1, {1920, 1080}).cursor->height, 10);

    const QImage source = ramp(1920, 1080);
    const QImage big = full.image(1, view(source));
    const QImage little = small.image(1, view(source));
    // Fractions of the canvas, so that one pair names the same spot at both sizes. (0.3, 0.5) lies
    // in the picture and (0.02, 0.4) in the margin; (0.5, 0.69) is row 1324, 34 px below the card
    // and in its shadow.
    const std::pair<double, double> points[] = {{0.5, 0.03}, {0.1, 0.9},  {0.9, 0.8}, {0.3, 0.5},
                                                {0.7, 0.2},  {0.02, 0.4}, {0.5, 0.69}};
    for (auto [fx, fy] : points) {
        const Rgb want = rgbAt(big, static_cast<int>(fx * 1080), static_cast<int>(fy * 1920));
        expectColor(little, static_cast<int>(fx * 270), static_cast<int>(fy * 480), want, 4,
                    "preview");
    }
}

// Equal plans are what lets a finished frame be used again, so a plan may not differ merely
// because time has passed.
TEST(PlioRendererTest, PlansAreEqualWhileNothingVisibleChanges) {
    const PlioRenderer still({1920, 1080}, stillTrack({0.3, 0.6}), ExportSettings{});
    EXPECT_EQ(still.plan(5.0, {1920, 1080}), still.plan(6.0, {1920, 1080}));
    const PlioRenderer pressed({1920, 1080}, stillTrack({0.3, 0.6}, {2.0}), ExportSettings{});
    // Both times lie within the ring's 0.6 s, in which its size and alpha change from moment to
    // moment.
    EXPECT_NE(pressed.plan(2.1, {1920, 1080}), pressed.plan(2.2, {1920, 1080}));
}

TEST(PlioRendererTest, RejectsWhatItCannotRender) {
    const Track track = stillTrack({0.5, 0.5});
    // This format cuts odd sides to even ones, which leaves nothing of a width of 1.
    EXPECT_THROW(PlioRenderer({1, 1000}, track, settingsFor(ExportFormat::original, true, true)),
                 std::invalid_argument);
    // Valid scales lie above 0 and do not reach 1.5. NaN compares false with any limit, so a check
    // such as scale <= 0 alone would let it pass.
    for (double scale : {0.0, -1.0, 1.5, std::nan("")}) {
        EXPECT_THROW(PlioRenderer({1920, 1080}, track, ExportSettings{}, scale),
                     std::invalid_argument)
            << scale;
    }

    // A 1 px wide recording has a card without area in the horizontal format: only the
    // background shows.
    const PlioRenderer thin({1, 1000}, track, settingsFor(ExportFormat::horizontal, true, true));
    EXPECT_EQ(thin.outputCard().width, 0);
    const QImage pixel = filled(1, 1000, 0xffffffff);
    // QImage compares size and pixels, so not even the cursor or a ring may leave a mark.
    EXPECT_EQ(thin.image(1, view(pixel)), thin.background());

    const PlioRenderer renderer({640, 480}, track, ExportSettings{});
    const QImage source = filled(640, 480, 0xffffffff);
    QImage wrongSize = filled(1080, 1919, 0x12345678);
    // Shares its pixels with wrongSize until bits() gives wrongSize a copy of its own, so `before`
    // keeps the old contents whatever is written.
    const QImage before = wrongSize;
    EXPECT_THROW(
        renderer.render(1, view(source), {wrongSize.bits(), 1080, 1919, wrongSize.bytesPerLine()}),
        std::invalid_argument);
    // The size has to be refused before the first pixel is written.
    EXPECT_EQ(wrongSize, before);
    QImage dest = filled(1080, 1920, 0x12345678);
    const MutableImageView destView{dest.bits(), 1080, 1920, dest.bytesPerLine()};
    // The plan was made for a 320 x 240 recording and its crop does not fit this one of 640 x 480.
    EXPECT_THROW(renderer.render(renderer.plan(1, {320, 240}), view(source), destView),
                 std::invalid_argument);
    // A row of 640 pixels takes 2560 bytes, so with a row length of 100 the rows would overlap.
    EXPECT_THROW(renderer.render(1, {source.constBits(), 640, 480, 100}, destView),
                 std::invalid_argument);
}

// One const renderer is used by four threads at once without a lock, so rendering may not keep
// changing state in it. A shared buffer would show up as a frame unlike the serial one.
TEST(PlioRendererTest, ConcurrentFramesMatchSerialOnes) {
    const PlioRenderer renderer({3840, 2160}, stillTrack({0.6, 0.4}, {1.0}),
                                settingsFor(ExportFormat::horizontal, true, true));
    const QImage source = ramp(3840, 2160);
    // Before the press, around it, twice while its ring is alive, and long after, so the threads
    // draw different crops and rings at the same moment.
    const double times[] = {0.5, 1.0, 1.2, 1.5, 3.0};
    std::vector<QImage> serial;
    for (double t : times) {
        serial.push_back(renderer.image(t, view(source)));
    }
    // Sized before the threads start and not resized later, so each thread's reference to its own
    // element stays valid and no two write to the same vector.
    std::vector<std::vector<QImage>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            for (double t : times) {
                result.push_back(renderer.image(t, view(source)));
            }
        });
    }
    for (auto& thread : threads) {
        // The results may be read only after every thread has ended, and a std::thread destroyed
        // without being joined ends the program.
        thread.join();
    }
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), serial.size());
        for (std::size_t i = 0; i < serial.size(); ++i) {
            EXPECT_TRUE(result[i] == serial[i]) << "frame " << i;
        }
    }
}

} // namespace
} // namespace zin
