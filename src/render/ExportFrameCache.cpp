// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/ExportFrameCache.h"

#include <cstring>
#include <utility>

namespace zin {

std::shared_ptr<PixelBuffer> ExportFrameCache::reusable(const std::shared_ptr<PixelBuffer>& source,
                                                        const FramePlan& plan) {
    if (!m_output || !source || !(plan == m_plan)) {
        return nullptr;
    }
    if (source != m_source) {
        // Checked only once the plan matched, which is rare while the camera moves: a
        // comparison costs about a tenth of rendering and converting the frame.
        if (!samePixels(*source, *m_source)) {
            return nullptr;
        }
        // The newer picture stands for both from now on; the older one can go back
        // to the reader's pool.
        m_source = source;
    }
    return m_output;
}

void ExportFrameCache::remember(std::shared_ptr<PixelBuffer> source, FramePlan plan,
                                std::shared_ptr<PixelBuffer> output) {
    m_source = std::move(source);
    m_plan = std::move(plan);
    m_output = std::move(output);
}

bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) {
        return false;
    }
    const auto rowBytes = static_cast<std::size_t>(a.width()) * 4;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace zin
