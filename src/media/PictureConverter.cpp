// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/PictureConverter.h"

#include "media/MediaAsset.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstddef>
#include <string>

namespace zin {

namespace {

// The matrix a frame was encoded with; untagged video is taken as players take it:
// BT.601 below HD, BT.709 from HD up.
int swsColorspaceFor(AVColorSpace space, int height) {
    // A tag decides before the height does: only AVCOL_SPC_UNSPECIFIED looks at `height`, so an
    // untagged 1280x720 frame gets BT.709 and an untagged 854x480 one BT.601. Every tag not listed
    // falls to BT.601, whatever the size.
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    case AVCOL_SPC_UNSPECIFIED:
        return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    default:
        return SWS_CS_ITU601;
    }
}

} // namespace

// swscale's unscaled 4:2:0 to BGRA path is SIMD and accurate to about one level.
// (libyuv's BT.709 path in Debian 12 is faster but clamps the blue coefficient, which
// puts saturated blues and greens off by up to 12 levels.)
void PictureConverter::convert(const AVFrame* source, PixelBuffer& target) {
    // Has to come before the scaler runs: swscale gets only an address and a stride for the target
    // and cannot tell where its memory ends.
    checkTarget(target, source->width, source->height);
    const std::uint8_t* planes[3] = {source->data[0], source->data[1], source->data[2]};
    const int strides[3] = {source->linesize[0], source->linesize[1], source->linesize[2]};
    convert(planes, strides, static_cast<AVPixelFormat>(source->format), source->width,
            source->height, source->colorspace, source->color_range, target.baseAddress(),
            target.bytesPerRow());
}

// Goes through convertPart with the whole picture as the part. A width that is no multiple of 16
// survives this, as the rounded-up right edge is cut back to the width. The size check here is
// stricter than convertPart's own, which also accepts a larger target.
void PictureConverter::convert(const PixelBuffer& source, PixelBuffer& target) {
    if (source.format() != PixelBuffer::Format::i420) {
        throw MediaError("cannot convert a BGRA picture as I420");
    }
    checkTarget(target, source.width(), source.height());
    convertPart(source, target, 0, 0, source.width(), source.height());
}

// Converts a part by moving the plane pointers to the grown corner and telling the scaler that the
// picture is only as large as the area. The scaler therefore never sees the rest of the source,
// and a part of a new size makes it set up again.
PictureConverter::Area PictureConverter::convertPart(const PixelBuffer& source, PixelBuffer& target,
                                                     int x0, int y0, int x1, int y1) {
    if (source.format() != PixelBuffer::Format::i420) {
        throw MediaError("cannot convert a BGRA picture as I420");
    }
    const int width = source.width();
    const int height = source.height();
    // Columns in steps of 16 from a multiple of 16 (swscale's SIMD rows then take the
    // same path as for the whole picture), rows from an even one (4:2:0 chroma).
    constexpr int kStep = 16;
    // Clamping comes first, so the rounding works on values from 0 to the picture's side. In a
    // 1920x1080 picture x 37 to 50 and y 5 to 9 grow to x 32 to 64 and y 4 to 10; in one 1366 wide
    // an x1 of 1366 rounds up to 1376 and is cut to 1366.
    const Area area{std::clamp(x0, 0, width) / kStep * kStep, std::clamp(y0, 0, height) & ~1,
                    std::min(width, (std::clamp(x1, 0, width) + kStep - 1) / kStep * kStep),
                    std::min(height, (std::clamp(y1, 0, height) + 1) & ~1)};
    if (area.empty()) {
        return {};
    }
    // Measured against the grown area, not the one asked for: the 13x4 request that grew to 32x6
    // needs a target of at least 32x6.
    if (target.format() != PixelBuffer::Format::bgra || target.width() < area.x1 - area.x0 ||
        target.height() < area.y1 - area.y0) {
        throw MediaError("cannot convert into a picture smaller than the part");
    }
    const int chromaStride = source.chromaBytesPerRow();
    // Both area.x0 and area.y0 are even, so halving them is exact. Luma (32, 4) pairs with chroma
    // (16, 2), which with a chroma stride of 128 is offset 2 * 128 + 16 = 272 in either chroma
    // plane.
    const std::ptrdiff_t chromaAt =
        static_cast<std::ptrdiff_t>(area.y0 / 2) * chromaStride + area.x0 / 2;
    const std::uint8_t* planes[3] = {
        source.baseAddress() + static_cast<std::ptrdiff_t>(area.y0) * source.bytesPerRow() +
            area.x0,
        source.chromaPlane(0) + chromaAt, source.chromaPlane(1) + chromaAt};
    const int strides[3] = {source.bytesPerRow(), chromaStride, chromaStride};
    // The matrix is named outright because the height passed is the part's: left unspecified, a
    // part of fewer than 720 rows would be converted as BT.601 even out of an HD picture.
    convert(planes, strides, AV_PIX_FMT_YUV420P, area.x1 - area.x0, area.y1 - area.y0,
            AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, target.baseAddress(), target.bytesPerRow());
    return area;
}

// The stride tests match what PixelBuffer can hold: it keeps one stride for both chroma planes,
// and wrapI420 refuses rows shorter than the picture, hence also negative strides. A frame with no
// range tag passes as limited range.
bool PictureConverter::isI420BT709(const AVFrame* frame) {
    return frame->format == AV_PIX_FMT_YUV420P && frame->width % 2 == 0 && frame->linesize[0] > 0 &&
           frame->linesize[1] > 0 && frame->linesize[1] == frame->linesize[2] &&
           frame->height % 2 == 0 && frame->color_range != AVCOL_RANGE_JPEG &&
           swsColorspaceFor(frame->colorspace, frame->height) == SWS_CS_ITU709;
}

void PictureConverter::checkTarget(const PixelBuffer& target, int width, int height) {
    if (target.format() != PixelBuffer::Format::bgra || target.width() != width ||
        target.height() != height) {
        throw MediaError("cannot convert into a picture of another size or layout");
    }
}

void PictureConverter::convert(const std::uint8_t* const planes[3], const int strides[3],
                               AVPixelFormat format, int width, int height, AVColorSpace space,
                               AVColorRange range, std::uint8_t* bgra, int bgraStride) {
    // sws_getCachedContext returns the context it was given if size and formats still match, and
    // otherwise frees it and makes another. Ownership is released first so that m_scaler does not
    // free it a second time. On failure the old context is gone as well, m_scaler stays empty and
    // the next call starts from null.
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), width, height, format, width, height,
                                        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_scaler) {
        throw MediaError(std::string("cannot convert pictures of format ") +
                         av_get_pix_fmt_name(format));
    }
    const bool full = range == AVCOL_RANGE_JPEG;
    // Set on every call, as the cached context is not matched on matrix or range: two frames of
    // equal size and format may be tagged differently. The output is full-range RGB, and 0, 1 <<
    // 16 and 1 << 16 leave brightness, contrast and saturation unchanged (16.16 fixed point).
    sws_setColorspaceDetails(m_scaler.get(), sws_getCoefficients(swsColorspaceFor(space, height)),
                             full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                             1 << 16);
    std::uint8_t* out[4] = {bgra, nullptr, nullptr, nullptr};
    int outStrides[4] = {bgraStride, 0, 0, 0};
    sws_scale(m_scaler.get(), planes, strides, 0, height, out, outStrides);
}

} // namespace zin
