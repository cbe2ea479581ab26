// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/ScreenPicture.h"

#include <spa/buffer/buffer.h>
#include <spa/param/video/raw.h>

#include <optional>

namespace zin {

// Where a stream's picture lies in its buffers and which way up: the compositor's crop
// metadata (a window's part of a larger buffer), in buffer pixels, and its transform
// metadata. Without a crop, or with one that does not lie inside the negotiated size,
// the whole buffer; without a transform, upright.
struct PipeWireLayout {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    PictureTransform transform = PictureTransform::none;

    bool operator==(const PipeWireLayout&) const = default;

    // The upright picture's position of buffer position (bx, by) (continuous pixel
    // coordinates) as fractions of its width and height; a position outside the
    // picture gives fractions outside [0, 1].
    struct Fraction {
        double x = 0;
        double y = 0;
    };
    Fraction fractionOf(double bx, double by) const;
};

PipeWireLayout pipeWireLayout(const spa_buffer& buffer, const spa_video_info_raw& format);

// The picture in `buffer`'s first data block, within `layout`. None when the buffer
// holds no whole picture: no memory, an empty or corrupted chunk, a stride or an
// offset its memory cannot hold, a format other than the four 32-bit RGB ones we ask for.
std::optional<ScreenPicture> pipeWirePicture(const spa_buffer& buffer,
                                             const spa_video_info_raw& format,
                                             const PipeWireLayout& layout);

} // namespace zin
