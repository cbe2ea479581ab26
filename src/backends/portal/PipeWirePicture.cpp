// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/portal/PipeWirePicture.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/format.h>

#include <algorithm>
#include <cstddef>

namespace zin {

namespace {

// Reads PipeWire buffers for the screen stream: where the picture lies, which way up it is, and
// where its pixels start. The layout comes first, from the buffer's crop and transform metadata;
// the same layout then places the cursor as fractions of the upright picture and bounds the pixel
// view. The functions keep no state, so a layout holds only for the buffer and negotiated format
// it was read from.
PictureTransform transformOf(std::uint32_t value) {
    switch (value) {
    case SPA_META_TRANSFORMATION_90:
        return PictureTransform::rotated90;
    case SPA_META_TRANSFORMATION_180:
        return PictureTransform::rotated180;
    case SPA_META_TRANSFORMATION_270:
        return PictureTransform::rotated270;
    case SPA_META_TRANSFORMATION_Flipped:
        return PictureTransform::flipped;
    case SPA_META_TRANSFORMATION_Flipped90:
        return PictureTransform::flipped90;
    case SPA_META_TRANSFORMATION_Flipped180:
        return PictureTransform::flipped180;
    case SPA_META_TRANSFORMATION_Flipped270:
        return PictureTransform::flipped270;
    default:
        return PictureTransform::none;
    }
}

} // namespace

PipeWireLayout::Fraction PipeWireLayout::fractionOf(double bx, double by) const {
    // Only size and transform matter here, so no pixels are set. The crop's origin comes off
    // before turning because it is in unturned buffer pixels: with no transform, (500, 350) in an
    // 800x600 crop at (100, 50) becomes (400, 300), so (0.5, 0.5).
    const ScreenPicture inCrop{.width = width, .height = height, .transform = transform};
    const ScreenPicture::Position p = inCrop.upright(bx - x, by - y);
    // At least 1, so that an empty layout does not divide by zero.
    return {p.x / std::max(inCrop.uprightWidth(), 1), p.y / std::max(inCrop.uprightHeight(), 1)};
}

PipeWireLayout pipeWireLayout(const spa_buffer& buffer, const spa_video_info_raw& format) {
    const auto width = std::int64_t(format.size.width);
    const auto height = std::int64_t(format.size.height);
    PipeWireLayout layout{.width = int(width), .height = int(height)};
    auto* b = const_cast<spa_buffer*>(&buffer); // the finder only reads
    if (const auto* crop = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(b, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        crop != nullptr && spa_meta_region_is_valid(crop)) {
        const std::int64_t x = crop->region.position.x;
        const std::int64_t y = crop->region.position.y;
        const std::int64_t w = crop->region.size.width;
        const std::int64_t h = crop->region.size.height;
        // Summed in 64 bits, so a huge size cannot wrap past the test. A crop that sticks out is
        // dropped whole, not trimmed: x 1800 and width 200 in a 1920 buffer keep the full buffer.
        if (x >= 0 && y >= 0 && x + w <= width && y + h <= height) {
            layout.x = int(x);
            layout.y = int(y);
            layout.width = int(w);
            layout.height = int(h);
        }
    }
    if (const auto* turn = static_cast<const spa_meta_videotransform*>(spa_buffer_find_meta_data(
            b, SPA_META_VideoTransform, sizeof(spa_meta_videotransform)))) {
        // Applies with or without a crop; width and height stay as stored, unturned.
        layout.transform = transformOf(turn->transform);
    }
    return layout;
}

std::optional<ScreenPicture> pipeWirePicture(const spa_buffer& buffer,
                                             const spa_video_info_raw& format,
                                             const PipeWireLayout& layout) {
    if (buffer.n_datas == 0 || buffer.datas == nullptr) {
        return std::nullopt;
    }
    const spa_data& data = buffer.datas[0];
    if (data.data == nullptr || data.chunk == nullptr || data.chunk->size == 0 ||
        (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
        return std::nullopt;
    }
    pixman_format_code_t pixels;
    switch (format.format) {
    // SPA names the bytes in memory order, pixman from the word's high bits down, so on
    // little-endian machines BGRx is x8r8g8b8.
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA: // the fourth byte is padding to us either way
        pixels = PIXMAN_x8r8g8b8;
        break;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        pixels = PIXMAN_x8b8g8r8;
        break;
    default:
        return std::nullopt;
    }
    const std::int64_t width = format.size.width;
    const std::int64_t height = format.size.height;
    // Without a positive stride, rows are taken as tightly packed.
    const std::int64_t stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
    const std::int64_t offset = data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1);
    // The last row needs only its pixels, not its padding: 100x10 at stride 512 needs 512 * 9 +
    // 400 = 5008 bytes after the offset.
    if (width < 1 || height < 1 || stride < width * 4 || stride % 4 != 0 ||
        offset + stride * (height - 1) + width * 4 > std::int64_t(data.maxsize) || layout.x < 0 ||
        layout.y < 0 || layout.width < 1 || layout.height < 1 ||
        layout.x + std::int64_t(layout.width) > width ||
        layout.y + std::int64_t(layout.height) > height) {
        return std::nullopt;
    }
    const auto* first = static_cast<const std::uint8_t*>(data.data) + offset +
                        std::size_t(layout.y) * std::size_t(stride) + std::size_t(layout.x) * 4;
    // Borrows the buffer's memory, so it must be drawn before the buffer is queued back. The full
    // stride stays, to step over pixels outside the crop.
    return ScreenPicture{.pixels = first,
                         .format = pixels,
                         .width = layout.width,
                         .height = layout.height,
                         .bytesPerRow = int(stride),
                         .transform = layout.transform};
}

} // namespace zin
