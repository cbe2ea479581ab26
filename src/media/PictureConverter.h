// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "media/FFmpeg.h"
#include "media/PixelBuffer.h"

namespace zin {

// Converts decoded video frames to 32-bit BGRA pictures of the same size, with the
// matrix and range the frame is tagged with (untagged video as players take it: BT.601
// below HD, BT.709 from HD up). Keeps its scaler between frames. One thread at a time.
class PictureConverter {
public:
    // Writes `source` into `target`, which has the frame's size. Throws MediaError for a
    // pixel format swscale cannot convert.
    void convert(const AVFrame* source, PixelBuffer& target);
    // An I420 picture (BT.709, limited range) into `target` of its size: the same
    // pixels as converting the decoded frame it was made from.
    void convert(const PixelBuffer& source, PixelBuffer& target);
    // The pixels [x0, x1) x [y0, y1) of an I420 `source` only (grown a little, to even
    // edges and to the converter's column steps, and cut to the picture) into `target`
    // from its first pixel on: target pixel (0, 0) is source pixel (grown x0, grown y0),
    // and each pixel written is the one convert(source, target) writes there; the rest
    // of `target` is left as it is. Returns the grown area, [0, 0) when nothing is left
    // of it. Throws MediaError for a BGRA source or a `target` smaller than the area.
    using Area = PixelArea;
    Area convertPart(const PixelBuffer& source, PixelBuffer& target, int x0, int y0, int x1,
                     int y1);

    // Whether an I420 pixel buffer can stand for `frame` with nothing lost: 8-bit
    // 4:2:0 of an even size (chroma rows alike), the BT.709 matrix (also untagged HD),
    // limited range.
    static bool isI420BT709(const AVFrame* frame);

private:
    static void checkTarget(const PixelBuffer& target, int width, int height);
    // `width` x `height` pixels of `planes` into the BGRA rows at `bgra`.
    void convert(const std::uint8_t* const planes[3], const int strides[3], AVPixelFormat format,
                 int width, int height, AVColorSpace space, AVColorRange range, std::uint8_t* bgra,
                 int bgraStride);

    SwsContextPtr m_scaler;
};

} // namespace zin
