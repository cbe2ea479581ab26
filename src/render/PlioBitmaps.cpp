// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/PlioBitmaps.h"

#include "render/GaussianBlur.h"
#include "render/PixmanImage.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace zin::PlioBitmaps {
namespace {

// Draws the renderer's bitmaps with QPainter, into images whose allocation is checked here because
// QImage reports failure only by being null. Shapes are built as paths, and where one has a
// shadow, castShadow blends it straight into the image's pixels before the shape is painted over
// it. That order keeps the shadow from darkening the shape. New images start with undefined
// pixels, so each function fills or overwrites them first. The reduction levels are made by pixman
// instead, each from the one before.
QImage newImage(int width, int height, QImage::Format format) {
    QImage image(width, height, format);
    if (image.isNull()) {
        throw std::bad_alloc();
    }
    return image;
}

QColor srgb(const std::array<double, 3>& c, double alpha = 1) {
    return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]),
                            static_cast<float>(c[2]), static_cast<float>(alpha));
}

QPainterPath roundedRect(const Rect& rect, double radius) {
    // A radius beyond half a side would fold the outline over itself.
    const double r = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect.x, rect.y, rect.width, rect.height), r, r);
    return path;
}

// Composites the shadow of `shape` onto `image`: the shape's coverage moved `dy` px
// down, blurred with standard deviation `sigma`, in black at `opacity`.
void castShadow(QImage& image, const QPainterPath& shape, double dy, double sigma, double opacity) {
    // The margin lets the blur spread and keeps the parts of the shape just outside the image,
    // whose shadow still reaches in. For the cursor, sigma 3 gives ceil(9) + 2 = 11, so 64 x 96
    // grows to 86 x 118.
    const int pad = static_cast<int>(std::ceil(3 * sigma)) + 2;
    const int width = image.width() + 2 * pad;
    const int height = image.height() + 2 * pad;
    QImage coverage = newImage(width, height, QImage::Format_Alpha8);
    coverage.fill(0);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(pad, pad + dy);
        painter.fillPath(shape, QColor(255, 255, 255));
    }
    std::vector<float> plane(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Copied row by row because QImage pads its rows to a multiple of 4 bytes, while
        // gaussianBlur expects none.
        const std::uint8_t* row = coverage.constScanLine(y);
        std::transform(row, row + width, plane.begin() + static_cast<std::ptrdiff_t>(y) * width,
                       [](std::uint8_t a) { return a / 255.0f; });
    }
    gaussianBlur(plane, width, height, sigma);

    // Black at alpha a over a premultiplied pixel: colour * (1 - a), alpha a + (1 - a) A.
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        // Skips the margin above and to the left, so that shadow[x] lies under image pixel (x, y).
        const float* shadow = plane.data() + static_cast<std::ptrdiff_t>(y + pad) * width + pad;
        for (int x = 0; x < image.width(); ++x) {
            const float a = std::clamp(shadow[x], 0.0f, 1.0f) * static_cast<float>(opacity);
            const float keep = 1 - a;
            const std::uint32_t p = row[x];
            const auto channel = [&](int shift) {
                return static_cast<std::uint32_t>(((p >> shift) & 0xff) * keep + 0.5f) << shift;
            };
            // Under full shadow at opacity 0.55, an opaque pixel with a channel of 200 keeps 0.45
            // of it, 90, and its alpha stays 140.25 + 114.75 = 255. A transparent pixel becomes
            // black at alpha 140.
            const auto alpha = static_cast<std::uint32_t>(a * 255 + (p >> 24) * keep + 0.5f);
            row[x] =
                std::min<std::uint32_t>(alpha, 255) << 24 | channel(16) | channel(8) | channel(0);
        }
    }
}

} // namespace

QImage background(int width, int height, const Backgrounds::Preset& preset,
                  const std::optional<Card>& card, double scale) {
    QImage image = newImage(width, height, QImage::Format_ARGB32_Premultiplied);
    {
        // The painter's scope ends before castShadow writes to the same pixels directly.
        QPainter painter(&image);
        QLinearGradient gradient(QPointF(0, 0), QPointF(0.35 * width, height));
        gradient.setSpread(QGradient::PadSpread);
        gradient.setColorAt(0, srgb(preset.top));
        gradient.setColorAt(1, srgb(preset.bottom));
        // Source mode replaces the undefined pixels of the new image instead of blending with
        // them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(image.rect(), gradient);
    }
    if (!card) {
        return image;
    }
    const QPainterPath shape = roundedRect(card->rect, card->cornerRadius);
    // The blur radius is halved to get the standard deviation: 35 at scale 1.
    castShadow(image, shape, 22 * scale, 70 * scale / 2, 0.55);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, QColor::fromRgbF(0.05f, 0.05f, 0.05f));
    return image;
}

QImage cardCoverage(const Card& card) {
    // A card narrower than one pixel still gets one, since a QImage of width 0 is null and
    // newImage would throw. The outline below keeps the untruncated size, so a card 640.8 wide
    // runs past the right edge of its 640 pixel bitmap.
    const int width = std::max(static_cast<int>(card.rect.width), 1);
    const int height = std::max(static_cast<int>(card.rect.height), 1);
    QImage image = newImage(width, height, QImage::Format_Alpha8);
    image.fill(0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect({0, 0, card.rect.width, card.rect.height}, card.cornerRadius),
                     QColor(255, 255, 255));
    return image;
}

QImage cursor() {
    QPainterPath arrow;
    // The path starts at the arrow's tip, which has to agree with `cursorTip` in the header.
    arrow.moveTo(4, 4);
    arrow.lineTo(4, 72);
    arrow.lineTo(20.8, 57.2);
    arrow.lineTo(32.8, 84);
    arrow.lineTo(43.6, 79.2);
    arrow.lineTo(32, 53.2);
    arrow.lineTo(54, 53.2);
    arrow.closeSubpath();

    QImage image = newImage(64, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    castShadow(image, arrow, 2, 6.0 / 2, 0.45);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(arrow, Qt::white);
    // The stroke is centred on the path, so it covers 1.6 px of the white fill and reaches 1.6 px
    // outside it.
    painter.strokePath(arrow, QPen(Qt::black, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    return image;
}

QImage ring() {
    const std::array<double, 3> blue{0.18, 0.52, 1.0};
    QImage image = newImage(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline's 10 px stroke is centred on this circle and spans radii 75 to 85. It therefore
    // ends 15 px from the bitmap's edges and overlaps the outer 5 px of the disc.
    const QRectF circle(20, 20, 160, 160);
    painter.setPen(Qt::NoPen);
    painter.setBrush(srgb(blue, 0.3));
    painter.drawEllipse(circle);
    painter.setPen(QPen(srgb(blue, 0.95), 10));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    return image;
}

std::vector<QImage> levels(const QImage& image, int minSide) {
    std::vector<QImage> chain{image.convertToFormat(QImage::Format_ARGB32_Premultiplied)};
    for (;;) {
        // This copy shares the pixels and keeps them alive for `src`, even if push_back below
        // moves the vector's elements.
        const QImage last = chain.back();
        const int width = last.width() / 2;
        const int height = last.height() / 2;
        // An odd side would leave a pixel without a partner for the 2 x 2 averages. With `minSide`
        // 8, a 64 x 96 image gives 32 x 48, 16 x 24 and 8 x 12, then stops because 4 is too small;
        // 200 x 200 stops at 25 because it is odd.
        if (last.width() % 2 != 0 || last.height() % 2 != 0 || std::min(width, height) < minSide) {
            return chain;
        }
        QImage next = newImage(width, height, QImage::Format_ARGB32_Premultiplied);
        const PixmanImage src = wrapImage(last);
        const PixmanImage dst =
            wrapPixels(PIXMAN_a8r8g8b8, width, height, next.bits(), next.bytesPerLine());
        // Pixman writes straight into the pixels of `next`, which the chain then shares without a
        // deep copy.
        halveInto(src.get(), 0, 0, dst.get());
        chain.push_back(next);
    }
}

} // namespace zin::PlioBitmaps
