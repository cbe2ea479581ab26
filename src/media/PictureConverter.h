// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

private:
    SwsContextPtr m_scaler;
};

} // namespace zin
