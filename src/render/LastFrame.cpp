// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/LastFrame.h"

#include <cstring>
#include <utility>

namespace zin {

// Compares two pictures by size, format and then bytes, plane by plane through one row comparer
// that stops at the first row that differs.
bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format()) {
        return false;
    }
    const auto sameRows = [](const std::uint8_t* p, int pStride, const std::uint8_t* q, int qStride,
                             std::size_t bytes, int rows) {
        for (int y = 0; y < rows; ++y) {
            // Each buffer steps by its own stride and only the picture's bytes are compared, so
            // buffers with different row padding can still match. One memcmp over a whole plane
            // would read the padding too.
            if (std::memcmp(p + static_cast<std::ptrdiff_t>(y) * pStride,
                            q + static_cast<std::ptrdiff_t>(y) * qStride, bytes) != 0) {
                return false;
            }
        }
        return true;
    };
    if (a.format() == PixelBuffer::Format::bgra) {
        return sameRows(a.baseAddress(), a.bytesPerRow(), b.baseAddress(), b.bytesPerRow(),
                        static_cast<std::size_t>(a.width()) * 4, a.height());
    }
    // Each chroma plane has half the columns and half the rows: 1920 x 1080 compares 1080 rows of
    // 1920 bytes, then 540 rows of 960 for either chroma plane.
    const auto chromaBytes = static_cast<std::size_t>(a.width() / 2);
    return sameRows(a.baseAddress(), a.bytesPerRow(), b.baseAddress(), b.bytesPerRow(),
                    static_cast<std::size_t>(a.width()), a.height()) &&
           sameRows(a.chromaPlane(0), a.chromaBytesPerRow(), b.chromaPlane(0),
                    b.chromaBytesPerRow(), chromaBytes, a.height() / 2) &&
           sameRows(a.chromaPlane(1), a.chromaBytesPerRow(), b.chromaPlane(1),
                    b.chromaBytesPerRow(), chromaBytes, a.height() / 2);
}

} // namespace zin
