// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/ExportFrameConverter.h"

#include "media/ColorConversion.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace zin {

// Converts BGRA frames to I420 while rewriting as little of each picture as possible. The
// constructor checks the sizes and fixes the area to convert; convert then picks a picture that
// only m_pictures holds, or adds a new one, and writes that area into it. A recycled picture
// relies on its first, full conversion for everything outside the area.
ExportFrameConverter::ExportFrameConverter(int width, int height, PlioRenderer::Area changing)
    : m_width(width)
    , m_height(height) {
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) {
        throw std::invalid_argument("ExportFrameConverter: the frame size is not even");
    }
    if (changing.x0 < 0 || changing.y0 < 0 || changing.x1 > width || changing.y1 > height ||
        changing.x0 > changing.x1 || changing.y0 > changing.y1) {
        throw std::invalid_argument("ExportFrameConverter: the area lies outside the frame");
    }
    // Clearing the low bit rounds the near edges down, and adding one first rounds the far edges
    // up: 5 to 9 becomes 4 to 10. The frame size is even, so min cannot bring back an odd edge.
    m_area = {changing.x0 & ~1, changing.y0 & ~1, std::min(width, (changing.x1 + 1) & ~1),
              std::min(height, (changing.y1 + 1) & ~1)};
}

std::shared_ptr<PixelBuffer> ExportFrameConverter::convert(const PixelBuffer& frame) {
    if (frame.format() != PixelBuffer::Format::bgra || frame.width() != m_width ||
        frame.height() != m_height) {
        throw std::invalid_argument("ExportFrameConverter: not a BGRA frame of the export's size");
    }
    std::shared_ptr<PixelBuffer> picture;
    for (const std::shared_ptr<PixelBuffer>& candidate : m_pictures) {
        // A count of one means only m_pictures holds it, and only this method hands out new
        // references, so the picture cannot become shared meanwhile.
        if (candidate.use_count() == 1) {
            picture = candidate;
            break;
        }
    }
    PlioRenderer::Area area = m_area;
    if (picture) {
        // The last holder's reads of it happened before its release of it.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        picture = PixelBuffer::createI420(m_width, m_height);
        m_pictures.push_back(picture);
        area = {0, 0, m_width, m_height}; // a new picture gets the background too
    }
    if (area.x0 < area.x1 && area.y0 < area.y1) {
        const int lumaStride = picture->bytesPerRow();
        const int chromaStride = picture->chromaBytesPerRow();
        const std::ptrdiff_t lumaAt = static_cast<std::ptrdiff_t>(area.y0) * lumaStride + area.x0;
        // Halving is exact because the edges are even: an area starting at x 6, y 4 starts at x 3,
        // row 2 in both chroma planes.
        const std::ptrdiff_t chromaAt =
            static_cast<std::ptrdiff_t>(area.y0 / 2) * chromaStride + area.x0 / 2;
        convertBGRAToI420BT709(frame.row(area.y0) + static_cast<std::ptrdiff_t>(area.x0) * 4,
                               frame.bytesPerRow(), area.x1 - area.x0, area.y1 - area.y0,
                               {picture->baseAddress() + lumaAt, lumaStride,
                                picture->chromaPlane(0) + chromaAt, chromaStride,
                                picture->chromaPlane(1) + chromaAt, chromaStride});
    }
    return picture;
}

} // namespace zin
