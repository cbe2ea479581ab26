// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/PlioRenderer.h"

#include "camera/Backgrounds.h"
#include "camera/CameraPlanner.h"
#include "camera/SettingsTable.h"
#include "render/PlioBitmaps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

namespace zin {
namespace {

constexpr int maxOutputSide = 16384;
// Source coordinates pass through pixman's 16.16 fixed point, which ends at 32767;
// half of that leaves room for the transforms' offsets.
constexpr int maxSourceSide = 16384;
// Enough halvings for a source 32 times wider than its card.
constexpr int maxLevels = 5;

// Bilinear taps further apart than 1.5 source pixels can step over a one-pixel line
// entirely (thin text breaks up and flickers as the camera moves). Below this scale a
// bitmap is sampled from a box-reduced level instead, drawn at between 2/3 and 4/3 of
// that level's size.
constexpr double minBilinearScale = 2.0 / 3;

// How many halvings bring `scale` (output pixels per bitmap pixel) up to
// minBilinearScale, at most `available`.
int halvingsFor(double scale, int available) {
    int n = 0;
    while (n < available && scale * static_cast<double>(1 << n) < minBilinearScale) {
        ++n;
    }
    return n;
}

// A click ring lasts this long and starts at this opacity.
constexpr double ringSeconds = 0.6;
constexpr double ringAlpha = 0.95;
// Presses closer together than one frame of the 60 fps output draw one ring.
constexpr double ringSpacingSeconds = 1.0 / 60.0;

// The whole pixels touched by `r`, within `clip`; empty for NaN or far-away rectangles.
PixelArea pixelsCovering(const Rect& r, const PixelArea& clip) {
    const double x0 = std::max(std::floor(r.minX()), static_cast<double>(clip.x0));
    const double y0 = std::max(std::floor(r.minY()), static_cast<double>(clip.y0));
    const double x1 = std::min(std::ceil(r.maxX()), static_cast<double>(clip.x1));
    const double y1 = std::min(std::ceil(r.maxY()), static_cast<double>(clip.y1));
    if (!(x0 < x1 && y0 < y1)) {
        return {};
    }
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
}

// Prefiltered levels of the recorded picture, rebuilt for every frame that needs them
// and kept per thread so that frames allocate nothing once the buffers have grown.
thread_local std::array<std::vector<std::uint32_t>, 2> t_levelBuffers;

// Draws the bitmap `levels[0]` scaled to fill `target` (output pixels, fractional),
// clipped to `clip`, over `dest` with its alpha multiplied by `alpha`. Samples the
// level that keeps bilinear sampling clean (a 200 px ring drawn 34 px wide stays a
// clean line).
void drawScaled(const std::vector<QImage>& levels, const Rect& target, const PixelArea& clip,
                double alpha, pixman_image_t* dest) {
    const PixelArea box = pixelsCovering(target, clip);
    if (box.empty() || !(target.width > 0 && target.height > 0) || !(alpha > 0)) {
        return;
    }
    const int n =
        halvingsFor(target.width / levels.front().width(), static_cast<int>(levels.size()) - 1);
    const QImage& level = levels[static_cast<std::size_t>(n)];
    const PixmanImage src = wrapImage(level);
    const double scaleX = level.width() / target.width;
    const double scaleY = level.height() / target.height;
    if (!setAffine(src.get(), scaleX, -target.x * scaleX, scaleY, -target.y * scaleY)) {
        return;
    }
    pixman_image_set_filter(src.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_NONE);
    const PixmanImage mask = alpha < 1 ? solidMask(alpha) : PixmanImage();
    pixman_image_composite32(PIXMAN_OP_OVER, src.get(), mask.get(), dest, box.x0, box.y0, 0, 0,
                             box.x0, box.y0, box.width(), box.height());
}

void checkView(const std::uint8_t* data, int width, int height, std::ptrdiff_t stride,
               const char* what) {
    if (data == nullptr || width < 1 || height < 1 ||
        stride < 4 * static_cast<std::ptrdiff_t>(width) || stride % 4 != 0 ||
        reinterpret_cast<std::uintptr_t>(data) % 4 != 0) {
        throw std::invalid_argument(std::string("PlioRenderer: bad ") + what + " image");
    }
}

bool overlaps(const ImageView& a, const MutableImageView& b) {
    const auto begin = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t a0 = begin(a.data);
    const std::uintptr_t a1 = a0 + (a.height - 1) * a.stride + 4 * a.width;
    const std::uintptr_t b0 = begin(b.data);
    const std::uintptr_t b1 = b0 + (b.height - 1) * b.stride + 4 * b.width;
    return a0 < b1 && b0 < a1;
}

// A whole recorded frame as a part; its size must be the plan's.
PlioRenderer::SourcePart wholeFrame(const FramePlan& plan, const ImageView& source) {
    if (plan.source !=
        Size{static_cast<double>(source.width), static_cast<double>(source.height)}) {
        throw std::invalid_argument("PlioRenderer: the source does not have the plan's size");
    }
    return {source, 0, 0};
}

int outputSide(double canvasSide, double scale) {
    const double side = std::round(std::trunc(canvasSide) * scale);
    if (!(side >= 1 && side <= maxOutputSide)) {
        throw std::invalid_argument("PlioRenderer: the output frame would be empty or too large");
    }
    return static_cast<int>(side);
}

} // namespace

PlioRenderer::PlioRenderer(Size source, const Track& track, const ExportSettings& settings,
                           double outputScale)
    : PlioRenderer(source, track, settings, RecordingEdits{}, outputScale) {}

PlioRenderer::PlioRenderer(Size source, const Track& track, const ExportSettings& settings,
                           const RecordingEdits& edits, double outputScale)
    : m_source(source)
    , m_canvas(QuayLayout::canvas(settings.format, source))
    , m_settings(settings)
    , m_outputScale(outputScale) {
    if (!(outputScale > 0 && outputScale <= 1)) {
        throw std::invalid_argument("PlioRenderer: the output scale must lie in (0, 1]");
    }
    m_width = outputSide(m_canvas.size.width, outputScale);
    m_height = outputSide(m_canvas.size.height, outputScale);
    m_path = edits.zooms ? CameraPlanner::plan(track, settings.camera(), *edits.zooms)
                         : CameraPlanner::plan(track, settings.camera());
    m_clicks = track.clickTimes();
    std::vector<double> sorted = m_clicks; // a track's samples need not be in time order
    std::sort(sorted.begin(), sorted.end());
    for (double c : sorted) {
        if (m_ringTimes.empty() || c - m_ringTimes.back() >= ringSpacingSeconds) {
            m_ringTimes.push_back(c);
        }
    }

    // The card on whole output pixels: its straight edges then need no blending, and
    // the rounded mask matters only in the four corners.
    const Rect& card = m_canvas.card;
    const auto snap = [&](double v, int limit) {
        return std::clamp(std::round(v * outputScale), 0.0, static_cast<double>(limit));
    };
    const double x0 = snap(card.minX(), m_width);
    const double y0 = snap(card.minY(), m_height);
    m_card = Rect{x0, y0, snap(card.maxX(), m_width) - x0, snap(card.maxY(), m_height) - y0};
    m_cursorHeight = std::clamp(card.width * 0.04, 34.0, 70.0) * outputScale;

    m_cursorLevels = PlioBitmaps::levels(PlioBitmaps::cursor());
    m_ringLevels = PlioBitmaps::levels(PlioBitmaps::ring());
    if (!m_canvas.framed) {
        return;
    }

    const std::vector<Backgrounds::Preset> presets = Backgrounds::presets();
    const auto index =
        static_cast<std::size_t>(SettingsTable::background.range().clamp(settings.background));
    const PlioBitmaps::Card shape{m_card, m_canvas.cornerRadius * outputScale};
    m_background = PlioBitmaps::background(m_width, m_height, presets[index], shape, outputScale);
    if (m_card.width < 1 || m_card.height < 1) {
        return;
    }

    // Where the mask is partial, the background has to come back in after the picture,
    // rings and cursor are drawn. Each quadrant of the card keeps the bounding box of
    // its partial pixels; the boxes cannot overlap, so each pixel is blended once.
    const QImage coverage = PlioBitmaps::cardCoverage(shape);
    const int midX = coverage.width() / 2;
    const int midY = coverage.height() / 2;
    const PixelArea quadrants[] = {{0, 0, midX, midY},
                                   {midX, 0, coverage.width(), midY},
                                   {0, midY, midX, coverage.height()},
                                   {midX, midY, coverage.width(), coverage.height()}};
    for (const PixelArea& q : quadrants) {
        PixelArea box{q.x1, q.y1, q.x0, q.y0};
        for (int y = q.y0; y < q.y1; ++y) {
            const std::uint8_t* row = coverage.constScanLine(y);
            for (int x = q.x0; x < q.x1; ++x) {
                if (row[x] < 255) {
                    box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
                           std::max(box.y1, y + 1)};
                }
            }
        }
        if (box.empty()) {
            continue;
        }
        QImage outside(box.width(), box.height(), QImage::Format_Alpha8);
        if (outside.isNull()) {
            throw std::bad_alloc();
        }
        for (int y = 0; y < box.height(); ++y) {
            const std::uint8_t* from = coverage.constScanLine(box.y0 + y) + box.x0;
            std::uint8_t* to = outside.scanLine(y);
            std::transform(from, from + box.width(), to, [](std::uint8_t a) { return 255 - a; });
        }
        m_corners.push_back(
            {static_cast<int>(m_card.x) + box.x0, static_cast<int>(m_card.y) + box.y0, outside});
    }
}

FramePlan PlioRenderer::plan(double t, Size frame) const {
    FramePlan plan{.source = frame};
    const Rect& card = m_canvas.card;
    if (!(card.width > 0 && card.height > 0 && frame.width >= 1 && frame.height >= 1) ||
        m_card.width < 1 || m_card.height < 1) {
        return plan; // nothing of the picture can show
    }
    const CameraKey key = m_path.at(t);
    plan.crop = QuayLayout::crop(frame, card.width / card.height, key.z, {key.cx, key.cy});
    const double d = m_cursorHeight;
    if (m_settings.showClicks) {
        // Only the presses of the last ring lifetime: a search, not a walk over all (the
        // search starts a frame early; the test below decides at the edge).
        const auto first = std::lower_bound(m_ringTimes.begin(), m_ringTimes.end(),
                                            t - ringSeconds - ringSpacingSeconds);
        for (auto it = first; it != m_ringTimes.end() && *it <= t; ++it) {
            const double c = *it;
            if (!(t - c < ringSeconds)) {
                continue;
            }
            const double p = 1 - (t - c) / ringSeconds;
            const double q = 1 - p * p;
            // The ring stays where the cursor was at the press, seen through this
            // frame's camera.
            const CameraKey atPress = m_path.at(c);
            plan.rings.push_back(RingPlan{
                .center = QuayLayout::map({atPress.px, atPress.py}, frame, plan.crop, m_card),
                .diameter = (q * 1.9 + 0.5) * 1.7 * d,
                .alpha = ringAlpha * p,
            });
        }
    }
    if (m_settings.showCursor) {
        plan.cursor = CursorPlan{
            .tip = QuayLayout::map({key.px, key.py}, frame, plan.crop, m_card),
            .height = d,
        };
    }
    return plan;
}

void PlioRenderer::copyBackground(const MutableImageView& dest, bool insideCard) const {
    const auto rowBytes = static_cast<std::size_t>(m_width) * 4;
    const int cx0 = static_cast<int>(m_card.minX());
    const int cx1 = static_cast<int>(m_card.maxX());
    const int cy0 = static_cast<int>(m_card.minY());
    const int cy1 = static_cast<int>(m_card.maxY());
    const bool noCard = cx0 >= cx1 || cy0 >= cy1;
    if (!m_backgroundWhole) {
        // Only the card's part is left, and only the card is asked for (renderInto makes
        // sure): what lies around it is already in the canvas.
        for (int y = cy0; y < cy1; ++y) {
            std::memcpy(dest.data + y * dest.stride + cx0 * 4,
                        m_background.constScanLine(y - m_backgroundY),
                        static_cast<std::size_t>(cx1 - cx0) * 4);
        }
        return;
    }
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t* from = m_background.constScanLine(y);
        std::uint8_t* to = dest.data + y * dest.stride;
        if (insideCard || noCard || y < cy0 || y >= cy1) {
            std::memcpy(to, from, rowBytes);
        } else {
            std::memcpy(to, from, static_cast<std::size_t>(cx0) * 4);
            std::memcpy(to + cx1 * 4, from + cx1 * 4, static_cast<std::size_t>(m_width - cx1) * 4);
        }
    }
}

void PlioRenderer::keepChangingBackgroundOnly() {
    const Area area = changingArea();
    if (!m_canvas.framed || !m_backgroundWhole || area.empty()) {
        return;
    }
    QImage card = m_background.copy(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
    if (card.isNull()) {
        throw std::bad_alloc();
    }
    m_background = std::move(card);
    m_backgroundX = area.x0;
    m_backgroundY = area.y0;
    m_backgroundWhole = false;
}

bool PlioRenderer::showsCrop(const CropRect& crop) const {
    return m_card.width >= 1 && m_card.height >= 1 && crop.w > 0 && crop.h > 0 &&
           std::isfinite(crop.x + crop.y + crop.w + crop.h);
}

bool PlioRenderer::drawPicture(const FramePlan& plan, const SourcePart& part,
                               pixman_image_t* dest) const {
    const CropRect& crop = plan.crop;
    if (!showsCrop(crop)) {
        return false;
    }
    // Output pixels per source pixel.
    const double sx = m_card.width / crop.w;
    const double sy = m_card.height / crop.h;
    // Coordinates below are the whole frame's; the part's pixels start at (part.x, part.y).
    const Size source = plan.source;
    const ImageView& view = part.view;
    const PixmanImage frame =
        wrapPixels(PIXMAN_x8r8g8b8, view.width, view.height, view.data, view.stride);

    // Strong reductions go through box-reduced halvings of the crop first.
    pixman_image_t* sampled = frame.get();
    double originX = part.x;
    double originY = part.y;
    const int levels = halvingsFor(std::min(sx, sy), maxLevels);
    const double factor = static_cast<double>(1 << levels); // source pixels per sampled pixel
    std::array<PixmanImage, 2> levelImages;
    if (levels > 0) {
        // The crop, plus room for the bilinear taps at its edges, inside the frame.
        const double margin = 2 * factor;
        const auto within = [](double v, double limit) {
            return static_cast<int>(std::clamp(v, 0.0, limit));
        };
        const int x0 = within(std::floor(crop.x) - margin, source.width);
        const int y0 = within(std::floor(crop.y) - margin, source.height);
        int width = within(std::ceil(crop.x + crop.w) + margin, source.width) - x0;
        int height = within(std::ceil(crop.y + crop.h) + margin, source.height) - y0;
        if (width < 1 || height < 1) {
            return false;
        }
        // Within the part: it holds sourceArea(plan), which holds this region.
        int fromX = x0 - part.x;
        int fromY = y0 - part.y;
        for (int i = 0; i < levels; ++i) {
            width = (width + 1) / 2;
            height = (height + 1) / 2;
            std::vector<std::uint32_t>& buffer = t_levelBuffers[i % 2];
            const auto needed = static_cast<std::size_t>(width) * height;
            if (buffer.size() < needed) {
                buffer.resize(needed);
            }
            levelImages[i % 2] = wrapPixels(PIXMAN_x8r8g8b8, width, height, buffer.data(),
                                            std::ptrdiff_t{4} * width);
            halveInto(sampled, fromX, fromY, levelImages[i % 2].get());
            sampled = levelImages[i % 2].get();
            fromX = 0;
            fromY = 0;
        }
        originX = x0;
        originY = y0;
    }

    // Output pixel X shows source x = crop.x + (X - card.x) / sx, which is
    // (x - origin) / factor in the sampled level.
    if (!setAffine(sampled, 1 / (sx * factor), (crop.x - originX - m_card.x / sx) / factor,
                   1 / (sy * factor), (crop.y - originY - m_card.y / sy) / factor)) {
        return false;
    }
    pixman_image_set_filter(sampled, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Taps past the frame's edge repeat the edge instead of fading to transparent.
    pixman_image_set_repeat(sampled, PIXMAN_REPEAT_PAD);
    const auto x = static_cast<int>(m_card.x);
    const auto y = static_cast<int>(m_card.y);
    pixman_image_composite32(PIXMAN_OP_SRC, sampled, nullptr, dest, x, y, 0, 0, x, y,
                             static_cast<int>(m_card.width), static_cast<int>(m_card.height));
    return true;
}

PlioRenderer::Area PlioRenderer::sourceArea(const FramePlan& plan) const {
    const CropRect& crop = plan.crop;
    const int width = static_cast<int>(plan.source.width);
    const int height = static_cast<int>(plan.source.height);
    if (!showsCrop(crop) || width < 1 || height < 1) {
        return {};
    }
    const double sx = m_card.width / crop.w;
    const double sy = m_card.height / crop.h;
    // drawPicture's margin around the crop for the halvings (2 level pixels), the boxes
    // its last halving may take past that on the right and bottom (1 more), and two
    // pixels for the bilinear taps at the crop's edges.
    const double factor = static_cast<double>(1 << halvingsFor(std::min(sx, sy), maxLevels));
    const double margin = 3 * factor + 2;
    const auto edge = [](double v, int low, int high) {
        return static_cast<int>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
    };
    const int x0 = edge(std::floor(crop.x) - margin, 0, width - 1);
    const int y0 = edge(std::floor(crop.y) - margin, 0, height - 1);
    return {x0, y0, edge(std::ceil(crop.x + crop.w) + margin, x0 + 1, width),
            edge(std::ceil(crop.y + crop.h) + margin, y0 + 1, height)};
}

PlioRenderer::Area PlioRenderer::changingArea() const {
    if (!m_canvas.framed) {
        return {0, 0, m_width, m_height};
    }
    return {static_cast<int>(m_card.minX()), static_cast<int>(m_card.minY()),
            static_cast<int>(m_card.maxX()), static_cast<int>(m_card.maxY())};
}

void PlioRenderer::render(const FramePlan& plan, const ImageView& source,
                          const MutableImageView& dest) const {
    renderInto(plan, wholeFrame(plan, source), dest, false);
}

void PlioRenderer::renderChanging(const FramePlan& plan, const ImageView& source,
                                  const MutableImageView& dest) const {
    renderInto(plan, wholeFrame(plan, source), dest, true);
}

void PlioRenderer::render(const FramePlan& plan, const SourcePart& source,
                          const MutableImageView& dest) const {
    renderInto(plan, source, dest, false);
}

void PlioRenderer::renderChanging(const FramePlan& plan, const SourcePart& source,
                                  const MutableImageView& dest) const {
    renderInto(plan, source, dest, true);
}

void PlioRenderer::renderInto(const FramePlan& plan, const SourcePart& part,
                              const MutableImageView& dest, bool backgroundInPlace) const {
    const ImageView& source = part.view;
    checkView(dest.data, dest.width, dest.height, dest.stride, "destination");
    checkView(source.data, source.width, source.height, source.stride, "source");
    if (dest.width != m_width || dest.height != m_height) {
        throw std::invalid_argument("PlioRenderer: the destination is not outputSize()");
    }
    if (plan.source.width > maxSourceSide || plan.source.height > maxSourceSide || part.x < 0 ||
        part.y < 0 || part.x + source.width > plan.source.width ||
        part.y + source.height > plan.source.height) {
        throw std::invalid_argument("PlioRenderer: the source does not have the plan's size");
    }
    if (const Area needed = sourceArea(plan);
        needed.x1 > needed.x0 &&
        (needed.x0 < part.x || needed.y0 < part.y || needed.x1 > part.x + source.width ||
         needed.y1 > part.y + source.height)) {
        throw std::invalid_argument("PlioRenderer: the source part lacks what the plan reads");
    }
    if (overlaps(source, dest)) {
        throw std::invalid_argument("PlioRenderer: source and destination overlap");
    }

    const PixmanImage out =
        wrapPixels(PIXMAN_a8r8g8b8, dest.width, dest.height, dest.data, dest.stride);
    const bool framed = m_canvas.framed;
    if (framed && !backgroundInPlace && !m_backgroundWhole) {
        throw std::logic_error("PlioRenderer: a whole frame needs the background it let go of");
    }
    if (framed && !backgroundInPlace) {
        copyBackground(dest, false);
    }
    if (!drawPicture(plan, part, out.get())) {
        if (framed) {
            copyBackground(dest, true);
        } else {
            const pixman_color_t black{0, 0, 0, 0xffff};
            const pixman_rectangle16_t all{0, 0, static_cast<std::uint16_t>(m_width),
                                           static_cast<std::uint16_t>(m_height)};
            pixman_image_fill_rectangles(PIXMAN_OP_SRC, out.get(), &black, 1, &all);
        }
        return;
    }

    // Rings and cursor are clipped to the card's rectangle here and to its rounded
    // corners below.
    const PixelArea card{static_cast<int>(m_card.minX()), static_cast<int>(m_card.minY()),
                         static_cast<int>(m_card.maxX()), static_cast<int>(m_card.maxY())};
    for (const RingPlan& ring : plan.rings) {
        const double r = ring.diameter / 2;
        drawScaled(m_ringLevels,
                   {ring.center.x - r, ring.center.y - r, ring.diameter, ring.diameter}, card,
                   ring.alpha, out.get());
    }
    if (plan.cursor) {
        const double k = plan.cursor->height / cursorImage().height();
        drawScaled(m_cursorLevels,
                   {plan.cursor->tip.x - cursorTip.x * k, plan.cursor->tip.y - cursorTip.y * k,
                    cursorImage().width() * k, plan.cursor->height},
                   card, 1, out.get());
    }

    // In the corners, card = coverage * card + (1 - coverage) * background: the
    // background drawn over the card through the complement of the mask.
    if (!m_corners.empty()) {
        const PixmanImage background = wrapImage(m_background);
        for (const CornerPatch& corner : m_corners) {
            const PixmanImage outside = wrapImage(corner.outside);
            pixman_image_composite32(PIXMAN_OP_OVER, background.get(), outside.get(), out.get(),
                                     corner.x - m_backgroundX, corner.y - m_backgroundY, 0, 0,
                                     corner.x, corner.y, corner.outside.width(),
                                     corner.outside.height());
        }
    }
}

void PlioRenderer::render(double t, const ImageView& source, const MutableImageView& dest) const {
    render(plan(t, {static_cast<double>(source.width), static_cast<double>(source.height)}), source,
           dest);
}

QImage PlioRenderer::image(double t, const ImageView& source) const {
    QImage frame(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
    if (frame.isNull()) {
        throw std::bad_alloc();
    }
    render(t, source, MutableImageView{frame.bits(), m_width, m_height, frame.bytesPerLine()});
    return frame;
}

} // namespace zin
