// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PixelBuffer.h"
#include "render/PlioRenderer.h"

#include <memory>
#include <vector>

namespace zin {

// Turns the export's rendered frames (BGRA) into the encoder's own I420 pictures, so
// that what waits for the encoder is 12 bits a pixel instead of 32 and the encoder
// converts nothing. Of a framed canvas only the card can change from frame to frame:
// each picture here keeps the background it got when it was first filled, and later
// frames convert the card alone (the background is about half of a vertical frame).
//
// The pictures are recycled once nobody else holds them (the encoder lets go when x264
// has copied one in); a picture still held is never written. The result is exactly
// convertBGRAToI420BT709 of the whole frame. One thread (the export's); the pictures it
// hands out may be released on any thread.
class ExportFrameConverter {
public:
    // Frames of `width` x `height` (both even) that differ only inside `changing`.
    // Throws std::invalid_argument for an odd size or an area outside the frame.
    ExportFrameConverter(int width, int height, PlioRenderer::Area changing);

    // `frame` (BGRA, the converter's size, and outside the changing area the same as
    // every frame before it) as an I420 picture that nobody else holds.
    std::shared_ptr<PixelBuffer> convert(const PixelBuffer& frame);

    // The changing area grown to even edges (4:2:0 chroma covers 2 x 2 pixels).
    PlioRenderer::Area convertedArea() const { return m_area; }

private:
    int m_width;
    int m_height;
    PlioRenderer::Area m_area;
    // Every picture made so far; each holds a whole frame outside the changing area.
    std::vector<std::shared_ptr<PixelBuffer>> m_pictures;
};

} // namespace zin
