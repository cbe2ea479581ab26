// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Synthetic screen content for the media benchmarks: a desktop with windows, lines of
// glyph-like text and a photo-like area, and the two ways the product encodes it:
// the recorder's screen (a scrolling window, then a still screen) and the export's
// vertical 9:16 frame (a zooming, panning crop of the desktop in a card on a gradient).
// Every frame is a pure function of its index, so a measurement can regenerate the
// source of any frame to compare it with what was decoded.

#include "media/PixelBuffer.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>

namespace zin::bench {

inline void fillRect(PixelBuffer& image, int x0, int y0, int w, int h, std::uint8_t b,
                     std::uint8_t g, std::uint8_t r) {
    const int x1 = std::min(image.width(), x0 + w), y1 = std::min(image.height(), y0 + h);
    for (int y = std::max(0, y0); y < y1; ++y) {
        std::uint8_t* p = image.row(y) + std::max(0, x0) * 4;
        for (int x = std::max(0, x0); x < x1; ++x, p += 4) {
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    }
}

// Rows of dark "glyphs" (small rectangles of varied width) on a light window body.
inline void drawText(PixelBuffer& image, int x0, int y0, int w, int h, std::uint32_t seed,
                     int lineOffset = 0) {
    for (int line = 0; line * 18 < h; ++line) {
        std::uint32_t s = seed + static_cast<std::uint32_t>(line + lineOffset) * 2654435761u;
        int x = x0 + 8;
        const int y = y0 + line * 18 + 4;
        const int lineWidth = w - 16 - static_cast<int>((s >> 8) % (w / 3 + 1));
        while (x < x0 + lineWidth) {
            s = s * 1664525u + 1013904223u;
            const int glyph = 4 + static_cast<int>((s >> 24) % 6);
            if ((s >> 20) % 7 == 0) {
                x += 6; // a space
                continue;
            }
            const std::uint8_t ink = static_cast<std::uint8_t>(20 + (s >> 28) * 4);
            fillRect(image, x, y + static_cast<int>((s >> 16) % 3), glyph, 9, ink, ink, ink);
            x += glyph + 2;
        }
    }
}

inline std::shared_ptr<PixelBuffer> makeDesktop(int width, int height) {
    auto desktop = PixelBuffer::create(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = desktop->row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(120 + 100 * y / height);
            p[1] = static_cast<std::uint8_t>(60 + 80 * x / width);
            p[2] = static_cast<std::uint8_t>(90 + 60 * (x + y) / (width + height));
            p[3] = 255;
        }
    }
    // Windows: title bar, body with text; one holds a photo-like smooth texture.
    const int windows[4][4] = {{width / 20, height / 12, width * 9 / 20, height * 7 / 10},
                               {width / 2, height / 8, width * 9 / 20, height / 2},
                               {width * 11 / 20, height * 2 / 3, width * 2 / 5, height / 4},
                               {width / 10, height * 4 / 5, width / 3, height / 6}};
    for (int i = 0; i < 4; ++i) {
        const auto [x, y, w, h] = windows[i];
        fillRect(*desktop, x + 6, y + 6, w, h, 40, 40, 40); // shadow
        fillRect(*desktop, x, y, w, 28, 225, 225, 230);
        fillRect(*desktop, x + 10, y + 9, 10, 10, 60, 90, 240);
        fillRect(*desktop, x, y + 28, w, h - 28, 252, 252, 252);
        if (i == 1) {
            for (int yy = y + 40; yy < y + h - 10; ++yy) {
                std::uint8_t* p = desktop->row(yy) + (x + 10) * 4;
                for (int xx = x + 10; xx < x + w - 10; ++xx, p += 4) {
                    const double v = std::sin(xx * 0.013) * std::cos(yy * 0.021) +
                                     0.5 * std::sin((xx + yy) * 0.005);
                    p[0] = static_cast<std::uint8_t>(110 + 70 * v);
                    p[1] = static_cast<std::uint8_t>(140 + 60 * std::sin(v * 2));
                    p[2] = static_cast<std::uint8_t>(150 - 60 * v);
                }
            }
        } else {
            drawText(*desktop, x, y + 34, w, h - 40, 17u * (i + 1));
        }
    }
    return desktop;
}

// The recorder's view of a 1920x1080 screen: for the first half of every 4 s the text
// window scrolls (a new picture every frame); then the screen stands still, and the
// same buffer is appended again as the recorder's filler does. Returns the picture of
// frame `index` at 30 fps (reusing `previous` when the screen did not change).
class RecorderContent {
public:
    RecorderContent(int width, int height)
        : m_desktop(makeDesktop(width, height)) {}

    bool changes(int index) const { return index % 120 < 60; }

    std::shared_ptr<PixelBuffer> frame(int index) {
        if (!changes(index) && m_last) {
            return m_last;
        }
        auto picture = PixelBuffer::create(m_desktop->width(), m_desktop->height());
        for (int y = 0; y < picture->height(); ++y) {
            std::memcpy(picture->row(y), m_desktop->row(y), picture->width() * 4);
        }
        const int w = picture->width(), h = picture->height();
        fillRect(*picture, w / 20, h / 12 + 28, w * 9 / 20, h * 7 / 10 - 28, 252, 252, 252);
        const int scroll = (index / 120) * 60 + std::min(index % 120, 60);
        drawText(*picture, w / 20, h / 12 + 34 - (scroll * 3) % 18, w * 9 / 20, h * 7 / 10 - 40,
                 17u, scroll * 3 / 18);
        m_last = picture;
        return picture;
    }

private:
    std::shared_ptr<PixelBuffer> m_desktop;
    std::shared_ptr<PixelBuffer> m_last;
};

// The export's 9:16 frame: a gradient canvas with a card that shows a crop of the
// desktop, zooming between 1x and 2.5x and panning over a `period`-frame cycle that
// returns to its start (so a loop of it has no cut).
class ExportContent {
public:
    ExportContent(int width, int height, int period)
        : m_width(width)
        , m_height(height)
        , m_period(period)
        , m_desktop(makeDesktop(2880, 1800))
        , m_canvas(PixelBuffer::create(width, height)) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = m_canvas->row(y);
            for (int x = 0; x < width; ++x, p += 4) {
                p[0] = static_cast<std::uint8_t>(180 - 80 * y / height);
                p[1] = static_cast<std::uint8_t>(60 + 40 * x / width);
                p[2] = static_cast<std::uint8_t>(200 - 100 * (x + y) / (width + height));
                p[3] = 255;
            }
        }
    }

    std::shared_ptr<PixelBuffer> frame(int index) const {
        auto picture = PixelBuffer::create(m_width, m_height);
        for (int y = 0; y < m_height; ++y) {
            std::memcpy(picture->row(y), m_canvas->row(y), m_width * 4);
        }
        const double phase = 2 * std::numbers::pi * (index % m_period) / m_period;
        const double zoom = 1.75 - 0.75 * std::cos(phase);
        const int cardW = m_width * 9 / 10, cardH = m_height * 6 / 10;
        const int cardX = (m_width - cardW) / 2, cardY = (m_height - cardH) / 2;
        // The crop keeps the card's aspect; its centre circles over the desktop.
        const double cropH = 1800 / zoom;
        const double cropW = std::min(2880.0, cropH * cardW / cardH);
        const double cx = 1440 + 500 * std::sin(phase), cy = 900 + 250 * std::sin(2 * phase);
        const int x0 =
            std::clamp(static_cast<int>(cx - cropW / 2), 0, 2880 - static_cast<int>(cropW));
        const int y0 =
            std::clamp(static_cast<int>(cy - cropH / 2), 0, 1800 - static_cast<int>(cropH));
        libyuv::ARGBScale(m_desktop->row(y0) + x0 * 4, m_desktop->bytesPerRow(),
                          static_cast<int>(cropW), static_cast<int>(cropH),
                          picture->row(cardY) + cardX * 4, picture->bytesPerRow(), cardW, cardH,
                          libyuv::kFilterBilinear);
        return picture;
    }

private:
    int m_width, m_height, m_period;
    std::shared_ptr<PixelBuffer> m_desktop;
    std::shared_ptr<PixelBuffer> m_canvas;
};

} // namespace zin::bench
