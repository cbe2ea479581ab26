// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace zin {

// Destination of a 4:2:0 conversion: three planes, chroma planes of
// ceil(width / 2) x ceil(height / 2) samples.
struct YuvPlanes {
    std::uint8_t* y = nullptr;
    int yStride = 0; // bytes
    std::uint8_t* u = nullptr;
    int uStride = 0;
    std::uint8_t* v = nullptr;
    int vStride = 0;
    bool operator==(const YuvPlanes&) const = default;
};

// BGRA (bytes B, G, R, A; alpha ignored) to planar Y'CbCr 4:2:0 with the ITU-R BT.709
// matrix in limited ("video") range: Y' 16..235, Cb and Cr 16..240. Each chroma sample is
// the mean of its 2x2 block (of the pixels present at an odd right or bottom edge).
// The encoder-side half of every movie we write; the pixels are read as sRGB-encoded
// values, which is what BT.709's transfer tag then says.
//
// Uses AVX2 when the processor has it, with results identical to the portable code.
// Pure function of its inputs; any thread. Width and height must be at least 1.
void convertBGRAToI420BT709(const std::uint8_t* bgra, int bgraStride, int width, int height,
                            const YuvPlanes& planes);

// The portable path alone, for comparison in tests and benchmarks.
void convertBGRAToI420BT709Portable(const std::uint8_t* bgra, int bgraStride, int width, int height,
                                    const YuvPlanes& planes);

// Whether convertBGRAToI420BT709 takes the AVX2 path on this processor.
bool colorConversionUsesAVX2();

} // namespace zin
