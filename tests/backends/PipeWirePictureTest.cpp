// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the picture out of a PipeWire buffer: its crop and transform metadata, and the
// buffers that hold no whole picture.
#include "backends/portal/PipeWirePicture.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/format.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zin {
namespace {

// A 6 x 4 BGRx buffer with two pixels of padding a row, in memory of our own, and the
// metadata a compositor may attach.
struct Buffer {
    static constexpr int width = 6;
    static constexpr int height = 4;
    // In bytes: 8 pixels of 4 bytes make 32, while the 6 visible ones take only 24.
    static constexpr int stride = 8 * 4;
    // The fill marks the padding: pixel() leaves the top byte zero, so a read that strays past
    // column 5 can't match an expected pixel.
    std::vector<std::uint32_t> memory = std::vector<std::uint32_t>(8 * 4, 0xAAAAAAAAu);
    spa_chunk chunk{0, std::uint32_t(stride* height), stride, 0};
    spa_data data{};
    spa_meta_region crop{};
    spa_meta_videotransform transform{};
    // The entries point at this object's own crop and transform, as data points at its chunk and
    // memory, so a copied Buffer would still refer to the one it came from.
    std::vector<spa_meta> metas;
    spa_buffer buffer{};
    spa_video_info_raw format{};

    Buffer() {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows start every 8 entries, not every 6: pixel (0, 1) lies at index 8.
                memory[std::size_t(y * 8 + x)] = pixel(x, y);
            }
        }
        data.type = SPA_DATA_MemPtr;
        data.maxsize = std::uint32_t(memory.size() * 4);
        data.data = memory.data();
        data.chunk = &chunk;
        format.format = SPA_VIDEO_FORMAT_BGRx;
        format.size = SPA_RECTANGLE(width, height);
        update();
    }
    // The column sits from bit 20 up and the row in the low bits, so a value tells where it came
    // from: (4, 0) gives 0x00500000 and (2, 1) gives 0x00300001.
    static std::uint32_t pixel(int x, int y) {
        return 0x00100000u * std::uint32_t(x + 1) + std::uint32_t(y);
    }
    void cropTo(int x, int y, int w, int h) {
        crop.region.position = SPA_POINT(x, y);
        crop.region.size = SPA_RECTANGLE(std::uint32_t(w), std::uint32_t(h));
        metas.push_back({SPA_META_VideoCrop, sizeof crop, &crop});
        // push_back may move the vector's storage, which leaves the pointer and count in buffer
        // stale until this runs.
        update();
    }
    void turn(std::uint32_t value) {
        transform.transform = value;
        metas.push_back({SPA_META_VideoTransform, sizeof transform, &transform});
        update();
    }
    // Also sets n_datas back to 1, so a test that clears it must do so after the last cropTo() or
    // turn().
    void update() {
        buffer.n_metas = std::uint32_t(metas.size());
        buffer.metas = metas.data();
        buffer.n_datas = 1;
        buffer.datas = &data;
    }
    PipeWireLayout layout() const { return pipeWireLayout(buffer, format); }
    // Layout and picture are both worked out afresh from the current fields, so a test may change
    // the buffer between two calls.
    std::optional<ScreenPicture> picture() const {
        return pipeWirePicture(buffer, format, layout());
    }
};

TEST(PipeWirePicture, TheCropPicksTheWindowsPartOfTheBuffer) {
    Buffer b;
    b.cropTo(2, 1, 3, 2);
    const std::optional<ScreenPicture> picture = b.picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 3);
    EXPECT_EQ(picture->height, 2);
    // A crop moves the start of the picture but keeps the buffer's row step: the next cropped row
    // is still 32 bytes on.
    EXPECT_EQ(picture->bytesPerRow, Buffer::stride);
    EXPECT_EQ(picture->format, PIXMAN_x8r8g8b8);
    std::vector<std::uint32_t> out(6);
    ASSERT_TRUE(drawScreenPicture(*picture, reinterpret_cast<std::uint8_t*>(out.data()), 3, 2, 12));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // The source format carries no alpha, so the drawn pixels come out opaque: out[0] is
            // pixel (2, 1), 0x00300001, with 0xFF as its top byte.
            EXPECT_EQ(out[std::size_t(y * 3 + x)], Buffer::pixel(2 + x, 1 + y) | 0xFF000000u);
        }
    }
    // The pointer's position in the buffer, as a fraction of the crop.
    const PipeWireLayout::Fraction f = b.layout().fractionOf(3.5, 2);
    // (3.5 - 2) / 3 across and (2 - 1) / 2 down are both one half.
    EXPECT_DOUBLE_EQ(f.x, 0.5);
    EXPECT_DOUBLE_EQ(f.y, 0.5);
}

TEST(PipeWirePicture, ACropOutsideTheBufferOrEmptyMeansTheWholeBuffer) {
    const struct {
        const char* what;
        int x, y, w, h;
    } cases[] = {
        {"wider than the buffer", 2, 0, 5, 4},
        {"below it", 0, 3, 6, 2},
        {"negative", -1, 0, 3, 3},
        {"empty", 1, 1, 0, 0},
    };
    // The first crop would reach column 2 + 5 = 7 of 6, the second row 3 + 2 = 5 of 4. Neither is
    // cut down to the part that fits: the whole crop is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer b;
        b.cropTo(c.x, c.y, c.w, c.h);
        EXPECT_EQ(b.layout(), (PipeWireLayout{0, 0, 6, 4, PictureTransform::none}));
        const std::optional<ScreenPicture> picture = b.picture();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->pixels, reinterpret_cast<const std::uint8_t*>(b.memory.data()));
    }
}

TEST(PipeWirePicture, TheTransformIsReadWithTheCropAndFollowedByThePointer) {
    Buffer b;
    b.cropTo(1, 0, 4, 2);
    b.turn(SPA_META_TRANSFORMATION_90);
    const std::optional<ScreenPicture> picture = b.picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->transform, PictureTransform::rotated90);
    // The crop is 4 x 2 in the buffer; a quarter turn swaps its sides.
    EXPECT_EQ(picture->uprightWidth(), 2);
    EXPECT_EQ(picture->uprightHeight(), 4);
    // The picture was turned a quarter counter-clockwise, so the crop's top-right pixel
    // (4, 0) is the upright bottom-right one, and its top-left (1, 0) the upright
    // top-right one: the pointer goes with them.
    PipeWireLayout::Fraction f = b.layout().fractionOf(4.5, 0.5);
    // In the crop the point lies at (4.5 - 1) / 4 = 0.875 across and 0.5 / 2 = 0.25 down. Upright,
    // x is 1 - 0.25 and y is 0.875.
    EXPECT_DOUBLE_EQ(f.x, 0.75);
    EXPECT_DOUBLE_EQ(f.y, 0.875);
    f = b.layout().fractionOf(1.5, 0.5);
    EXPECT_DOUBLE_EQ(f.x, 0.75);
    EXPECT_DOUBLE_EQ(f.y, 0.125);
    std::vector<std::uint32_t> out(8);
    ASSERT_TRUE(drawScreenPicture(*picture, reinterpret_cast<std::uint8_t*>(out.data()), 2, 4, 8));
    // The output is 2 wide and 4 high, so index 7 is its bottom-right pixel and index 1 its
    // top-right.
    EXPECT_EQ(out[7], Buffer::pixel(4, 0) | 0xFF000000u);
    EXPECT_EQ(out[1], Buffer::pixel(1, 0) | 0xFF000000u);

    const struct {
        std::uint32_t value;
        PictureTransform expected;
    } values[] = {
        {SPA_META_TRANSFORMATION_None, PictureTransform::none},
        {SPA_META_TRANSFORMATION_180, PictureTransform::rotated180},
        {SPA_META_TRANSFORMATION_270, PictureTransform::rotated270},
        {SPA_META_TRANSFORMATION_Flipped, PictureTransform::flipped},
        {SPA_META_TRANSFORMATION_Flipped90, PictureTransform::flipped90},
        {SPA_META_TRANSFORMATION_Flipped180, PictureTransform::flipped180},
        {SPA_META_TRANSFORMATION_Flipped270, PictureTransform::flipped270},
        {99, PictureTransform::none},
    };
    for (const auto& v : values) {
        Buffer t;
        t.turn(v.value);
        EXPECT_EQ(t.layout().transform, v.expected) << v.value;
    }
}

TEST(PipeWirePicture, BuffersWithoutAWholePictureGiveNone) {
    // The visible rows need 3 * 32 + 24 = 120 bytes. A maxsize of 96 is too small for them, and an
    // offset of 16 moves their end to 136 of 128.
    const struct {
        const char* what;
        void (*spoil)(Buffer&);
    } cases[] = {
        {"no memory", [](Buffer& b) { b.data.data = nullptr; }},
        {"no chunk", [](Buffer& b) { b.data.chunk = nullptr; }},
        {"empty chunk", [](Buffer& b) { b.chunk.size = 0; }},
        {"corrupted chunk", [](Buffer& b) { b.chunk.flags = SPA_CHUNK_FLAG_CORRUPTED; }},
        {"stride below a row", [](Buffer& b) { b.chunk.stride = 5 * 4; }},
        {"rows beyond the memory", [](Buffer& b) { b.data.maxsize = 3 * Buffer::stride; }},
        {"offset beyond the memory", [](Buffer& b) { b.chunk.offset = 16; }},
        {"another format", [](Buffer& b) { b.format.format = SPA_VIDEO_FORMAT_I420; }},
        {"no data block", [](Buffer& b) { b.buffer.n_datas = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer b;
        // Nothing may call update() after this, or the cleared n_datas would be 1 again.
        c.spoil(b);
        EXPECT_FALSE(b.picture());
    }
    Buffer rgb; // the other byte order is a picture too
    rgb.format.format = SPA_VIDEO_FORMAT_RGBA;
    ASSERT_TRUE(rgb.picture());
    // The bytes R, G, B, A read as a little-endian word put red lowest, hence the b8g8r8 order.
    EXPECT_EQ(rgb.picture()->format, PIXMAN_x8b8g8r8);
}

} // namespace
} // namespace zin
