// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ColorConversion.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Guards the AVX2 functions. They enable the instruction set through target attributes, so the
// rest of the code is built without requiring it.
#define ZIN_HAVE_X86 1
#endif

namespace zin {

namespace {

// BT.709 (Kr 0.2126, Kb 0.0722) scaled to limited range, in units of 2^-15. Each row
// of chroma coefficients sums to exactly 0 so that greys map to exactly 128.
constexpr int kYR = 5983, kYG = 20127, kYB = 2032;    // 219/255 * (Kr, Kg, Kb)
// Blue's weight is the largest. A pure blue block has a channel sum of 1020, and (14392 * 1020 +
// kCOffset) >> 17 is 240, the top of the range; pure yellow gives 16. No clamping is needed.
constexpr int kUR = -3298, kUG = -11094, kUB = 14392; // 224/255 * (B'-Y') / 1.8556
constexpr int kVR = 14392, kVG = -13072, kVB = -1320; // 224/255 * (R'-Y') / 1.5748
// With 15 bits the largest coefficient, 20127, still fits the signed 16-bit lanes of
// _mm256_madd_epi16; one bit more would make it 40254 and overflow them.
constexpr int kShift = 15;
// Adds the black level of 16 plus one half, so that the right shift rounds to nearest.
constexpr int kYOffset = (16 << kShift) + (1 << (kShift - 1));
// Chroma works on the sum of four pixels, hence two more bits of shift.
constexpr int kCShift = kShift + 2;
// The chroma midpoint of 128 plus one half, at the wider shift. It also keeps the sum positive
// when the weighted channels are negative.
constexpr int kCOffset = (128 << kCShift) + (1 << (kCShift - 1));

// The bytes are B, G, R and the alpha byte is not read. White gives (28142 * 255 + kYOffset) >> 15
// = 235 and black gives 16, so the cast cannot wrap.
inline std::uint8_t lumaOf(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((kYB * p[0] + kYG * p[1] + kYR * p[2] + kYOffset) >> kShift);
}

// One chroma pair from the channel sums of a 2x2 block.
inline void chromaOf(int sb, int sg, int sr, std::uint8_t* u, std::uint8_t* v) {
    *u = static_cast<std::uint8_t>((kUB * sb + kUG * sg + kUR * sr + kCOffset) >> kCShift);
    *v = static_cast<std::uint8_t>((kVB * sb + kVG * sg + kVR * sr + kCOffset) >> kCShift);
}

// Converts the row pair starting at `row0` (row1 may equal row0 for an odd last row)
// from pixel `x0` to the end of the row.
void convertRowPairPortable(const std::uint8_t* row0, const std::uint8_t* row1, int x0, int width,
                            bool twoRows, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
                            std::uint8_t* v) {
    // `x0` must be even, or x / 2 would pair the wrong columns. With width 5 the last round has x
    // = 4: one luma sample per row, and chroma sample 2 made from the repeated column.
    for (int x = x0; x < width; x += 2) {
        const bool twoColumns = x + 1 < width;
        const std::uint8_t* a = row0 + x * 4;
        const std::uint8_t* b = twoColumns ? a + 4 : a;
        const std::uint8_t* c = row1 + x * 4;
        const std::uint8_t* d = twoColumns ? c + 4 : c;
        y0[x] = lumaOf(a);
        if (twoColumns) {
            y0[x + 1] = lumaOf(b);
        }
        // For a lone last row the callers pass y1 equal to y0, and there is no second luma row to
        // write.
        if (twoRows) {
            y1[x] = lumaOf(c);
            if (twoColumns) {
                y1[x + 1] = lumaOf(d);
            }
        }
        // Missing neighbours repeat the pixels present, which makes the sum one of four.
        chromaOf(a[0] + b[0] + c[0] + d[0], a[1] + b[1] + c[1] + d[1], a[2] + b[2] + c[2] + d[2],
                 u + x / 2, v + x / 2);
    }
}

#ifdef ZIN_HAVE_X86

// Eight 32-bit values in 0..255 to eight bytes.
__attribute__((target("avx2"))) inline void store8(std::uint8_t* dst, __m256i d) {
    // The packs work within each 128-bit lane, leaving values 0-3 repeated in the low lane and 4-7
    // in the high one. Interleaving the two lanes by 32-bit units puts all eight bytes in order in
    // the low half.
    const __m256i w = _mm256_packus_epi32(d, d);
    const __m256i b = _mm256_packus_epi16(w, w);
    const __m128i r = _mm_unpacklo_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), r);
}

// Luma of eight pixels already widened to 16 bits: `lo` holds pixels 0,1 | 4,5 and `hi`
// pixels 2,3 | 6,7 (per 128-bit lane), as _mm256_unpack{lo,hi}_epi8 leave them.
__attribute__((target("avx2"))) inline __m256i luma8(__m256i lo, __m256i hi, __m256i k,
                                                     __m256i offset) {
    // madd yields B+G and R+alpha sums for each pixel, with alpha weighted by zero; hadd joins the
    // two. Because it takes `lo` before `hi` in each lane, the pixels come out in order 0 to 7.
    const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(lo, k), _mm256_madd_epi16(hi, k));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, offset), kShift);
}

__attribute__((target("avx2"))) void convertAVX2(const std::uint8_t* bgra, int stride, int width,
                                                 int height, const YuvPlanes& planes) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i kY =
        _mm256_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m256i kU =
        _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m256i kV =
        _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m256i yOffset = _mm256_set1_epi32(kYOffset);
    const __m256i cOffset = _mm256_set1_epi32(kCOffset);
    // hadd of two 4-block vectors leaves blocks 0,1,4,5 | 2,3,6,7; this puts them in order.
    const __m256i blockOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const int vectorWidth = width & ~15;

    for (int row = 0; row < height; row += 2) {
        const bool twoRows = row + 1 < height;
        const std::uint8_t* r0 = bgra + static_cast<std::ptrdiff_t>(row) * stride;
        const std::uint8_t* r1 = twoRows ? r0 + stride : r0;
        std::uint8_t* y0 = planes.y + static_cast<std::ptrdiff_t>(row) * planes.yStride;
        std::uint8_t* y1 = twoRows ? y0 + planes.yStride : y0;
        std::uint8_t* u = planes.u + static_cast<std::ptrdiff_t>(row / 2) * planes.uStride;
        std::uint8_t* v = planes.v + static_cast<std::ptrdiff_t>(row / 2) * planes.vStride;

        for (int x = 0; x < vectorWidth; x += 16) {
            __m256i blockU[2];
            __m256i blockV[2];
            for (int half = 0; half < 2; ++half) {
                const int px = x + half * 8;
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + px * 4));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + px * 4));
                const __m256i alo = _mm256_unpacklo_epi8(a, zero);
                const __m256i ahi = _mm256_unpackhi_epi8(a, zero);
                const __m256i blo = _mm256_unpacklo_epi8(b, zero);
                const __m256i bhi = _mm256_unpackhi_epi8(b, zero);
                store8(y0 + px, luma8(alo, ahi, kY, yOffset));
                if (twoRows) {
                    store8(y1 + px, luma8(blo, bhi, kY, yOffset));
                }
                // Vertical sums, then horizontal pairs: blocks 0,1 | 2,3 of these 8 pixels.
                const __m256i lo = _mm256_add_epi16(alo, blo);
                const __m256i hi = _mm256_add_epi16(ahi, bhi);
                const __m256i blocks =
                    _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
                blockU[half] = _mm256_madd_epi16(blocks, kU);
                blockV[half] = _mm256_madd_epi16(blocks, kV);
            }
            const __m256i us =
                _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(blockU[0], blockU[1]), blockOrder);
            const __m256i vs =
                _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(blockV[0], blockV[1]), blockOrder);
            store8(u + x / 2, _mm256_srai_epi32(_mm256_add_epi32(us, cOffset), kCShift));
            store8(v + x / 2, _mm256_srai_epi32(_mm256_add_epi32(vs, cOffset), kCShift));
        }
        convertRowPairPortable(r0, r1, vectorWidth, width, twoRows, y0, y1, u, v);
    }
    // The compiler adds no vzeroupper to a function made AVX2 by its attribute alone.
    // Without it the upper register halves stay dirty, and every SSE instruction the
    // thread runs afterwards (pixman's, an SSE2 path in x264) waits on them: the
    // export's rendering ran three times slower on the thread that converts.
    _mm256_zeroupper();
}

bool detectAVX2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

} // namespace

// An odd height passes the last row as both rows. Chroma advances one row for every two picture
// rows, so row 4 writes chroma row 2.
void convertBGRAToI420BT709Portable(const std::uint8_t* bgra, int bgraStride, int width, int height,
                                    const YuvPlanes& planes) {
    for (int row = 0; row < height; row += 2) {
        const bool twoRows = row + 1 < height;
        const std::uint8_t* r0 = bgra + static_cast<std::ptrdiff_t>(row) * bgraStride;
        std::uint8_t* y0 = planes.y + static_cast<std::ptrdiff_t>(row) * planes.yStride;
        convertRowPairPortable(r0, twoRows ? r0 + bgraStride : r0, 0, width, twoRows, y0,
                               twoRows ? y0 + planes.yStride : y0,
                               planes.u + static_cast<std::ptrdiff_t>(row / 2) * planes.uStride,
                               planes.v + static_cast<std::ptrdiff_t>(row / 2) * planes.vStride);
    }
}

bool colorConversionUsesAVX2() {
#ifdef ZIN_HAVE_X86
    // A static local is initialised once, even with several threads calling, so the processor is
    // queried a single time.
    static const bool avx2 = detectAVX2();
    return avx2;
#else
    return false;
#endif
}

void convertBGRAToI420BT709(const std::uint8_t* bgra, int bgraStride, int width, int height,
                            const YuvPlanes& planes) {
#ifdef ZIN_HAVE_X86
    // The check must come first: a processor without AVX2 would fault on the instructions in
    // `convertAVX2`.
    if (colorConversionUsesAVX2()) {
        convertAVX2(bgra, bgraStride, width, height, planes);
        return;
    }
#endif
    convertBGRAToI420BT709Portable(bgra, bgraStride, width, height, planes);
}

} // namespace zin
