// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PixelBuffer.h"
#include "render/FramePlan.h"

#include <memory>

namespace zin {

// The export's last rendered frame, and when it may stand for the next one: when the
// next would be rendered from the same plan over the same pixels (the same decoded
// picture, or one whose pixels are identical, as a still screen records them). The
// frame (already the encoder's I420) is then handed to the encoder again instead of
// being composed and converted again.
//
// Holds the last source and output buffers alive. One thread (the export's).
class ExportFrameCache {
public:
    // The last output when `source` under `plan` renders exactly what it holds; null
    // otherwise.
    std::shared_ptr<PixelBuffer> reusable(const std::shared_ptr<PixelBuffer>& source,
                                          const FramePlan& plan);

    // `output` is what `source` under `plan` rendered to.
    void remember(std::shared_ptr<PixelBuffer> source, FramePlan plan,
                  std::shared_ptr<PixelBuffer> output);

private:
    std::shared_ptr<PixelBuffer> m_source;
    FramePlan m_plan;
    std::shared_ptr<PixelBuffer> m_output;
};

// Whether two pictures have the same size and the same bytes in every pixel. Any
// thread.
bool samePixels(const PixelBuffer& a, const PixelBuffer& b);

} // namespace zin
