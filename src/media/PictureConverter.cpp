// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/PictureConverter.h"

#include "media/MediaAsset.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <string>

namespace zin {

namespace {

// The matrix a frame was encoded with; untagged video is taken as players take it:
// BT.601 below HD, BT.709 from HD up.
int swsColorspaceFor(AVColorSpace space, int height) {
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
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), source->width, source->height,
                                        static_cast<AVPixelFormat>(source->format), target.width(),
                                        target.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr));
    if (!m_scaler) {
        throw MediaError(std::string("cannot convert pictures of format ") +
                         av_get_pix_fmt_name(static_cast<AVPixelFormat>(source->format)));
    }
    const bool full = source->color_range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(
        m_scaler.get(), sws_getCoefficients(swsColorspaceFor(source->colorspace, source->height)),
        full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    std::uint8_t* planes[4] = {target.baseAddress(), nullptr, nullptr, nullptr};
    int strides[4] = {target.bytesPerRow(), 0, 0, 0};
    sws_scale(m_scaler.get(), source->data, source->linesize, 0, source->height, planes, strides);
}

} // namespace zin
