// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ColorConversion.h"
#include "media/PixelBuffer.h"
#include "media/SampleBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zin {
namespace {

// Checks sample buffers, pixel buffers and the BGRA to I420 conversion in memory, without a movie
// file. The first two tests are about ownership: which buffers share their data, when a pool
// reuses memory and what outlives the pool. The conversion tests hold the default and the portable
// routine to identical bytes, and measure the portable one against a floating-point reference.
TEST(MediaSampleBufferTest, CopyWithNewTimingSharesTheDataAndKeepsTheOriginal) {
    auto picture = PixelBuffer::create(16, 8);
    const SampleBuffer frame =
        SampleBuffer::withImage(picture, MediaTime::make(100, 30), MediaTime::make(1, 30));
    const SampleTimingInfo timing{MediaTime::make(1, 30), MediaTime::make(101, 30),
                                  MediaTime::invalid()};
    const auto copy = frame.copyWithNewTiming(std::span(&timing, 1));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->imageBuffer().get(), picture.get()) << "pixels must be shared, not copied";
    EXPECT_EQ(copy->sampleTimingInfoArray(), std::vector{timing});
    // Retiming returns a new buffer, so the source keeps its own time.
    EXPECT_EQ(frame.presentationTimeStamp(), MediaTime::make(100, 30));

    const std::vector<float> pcm(480 * 2, 0.25f);
    const SampleBuffer audio = SampleBuffer::withAudio(
        AudioBuffer::copy({AudioSampleFormat::float32, 48000, 2}, pcm.data(), 480),
        MediaTime::make(48000, 48000));
    EXPECT_EQ(audio.numSamples(), 480);
    // 480 frames at 48 kHz last 480/48000 = 1/100 s. Times compare by value, so the timescale they
    // are stored in does not matter.
    EXPECT_EQ(audio.duration(), MediaTime::make(1, 100));
    // The entry carries no duration, only a new start of 24000/48000 = 1/2 s; the length still has
    // to come from the frame count and rate.
    const std::vector<SampleTimingInfo> shifted{
        {MediaTime::invalid(), MediaTime::make(24000, 48000), MediaTime::invalid()}};
    const auto moved = audio.copyWithNewTiming(shifted);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->audioBuffer().get(), audio.audioBuffer().get());
    EXPECT_EQ(moved->presentationTimeStamp(), MediaTime::make(1, 2));
    EXPECT_EQ(moved->duration(), MediaTime::make(1, 100)) << "PCM frames keep 1/rate";

    // Shapes CoreMedia refuses: no entry, two entries for one picture, no time, no data.
    EXPECT_FALSE(frame.copyWithNewTiming({}));
    // Each entry is valid on its own, so only their number can be the reason for the refusal.
    const std::vector<SampleTimingInfo> two(2, timing);
    EXPECT_FALSE(frame.copyWithNewTiming(two));
    const SampleTimingInfo noTime{MediaTime::make(1, 30), MediaTime::invalid(),
                                  MediaTime::invalid()};
    EXPECT_FALSE(frame.copyWithNewTiming(std::span(&noTime, 1)));
    EXPECT_FALSE(SampleBuffer().copyWithNewTiming(std::span(&timing, 1)));
}

TEST(MediaSampleBufferTest, PoolRecyclesReleasedBuffersAndOutlivesNothing) {
    std::uint8_t* first = nullptr;
    std::shared_ptr<PixelBuffer> survivor;
    {
        PixelBufferPool pool(100, 10);
        auto a = pool.createPixelBuffer();
        // 100 pixels need 400 bytes; with rows a multiple of 64 bytes the stride is at least 448.
        EXPECT_EQ(a->bytesPerRow() % 64, 0);
        EXPECT_GE(a->bytesPerRow(), 400);
        // Kept only to compare addresses; it is never read through, because the buffer behind it
        // is released below.
        first = a->baseAddress();
        auto b = pool.createPixelBuffer();
        EXPECT_NE(b->baseAddress(), first) << "a buffer in use is never handed out twice";
        a.reset();
        // `b` is still held, so the memory just released by `a` is the only one the pool can hand
        // out again.
        EXPECT_EQ(pool.createPixelBuffer()->baseAddress(), first);
        // Moved out of the block so that this buffer is still in use when the pool is destroyed.
        survivor = std::move(b);
    }
    // The pool is gone; the buffer still works and frees its memory on its own (ASan).
    survivor->row(9)[399] = 7;
    EXPECT_THROW(PixelBuffer::create(0, 10), std::invalid_argument);
}

// BT.709 limited range from the definition, in floating point.
void referenceYuv(int r, int g, int b, double& y, double& u, double& v) {
    // The weights add up to 1, so a grey has ey equal to its value and both chroma terms vanish.
    // The divisors are 2 * (1 - 0.0722) = 1.8556 and 2 * (1 - 0.2126) = 1.5748, which keep chroma
    // within 128 ± 112: pure blue gives u = 240.
    const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    y = 16 + 219 * ey / 255;
    u = 128 + 224 * (b - ey) / 1.8556 / 255;
    v = 128 + 224 * (r - ey) / 1.5748 / 255;
}

// Owns the three planes of one I420 picture. Chroma sizes round up, so 37 x 5 pixels get 19 x 3
// chroma samples.
struct Planes {
    Planes(int width, int height)
        : cw((width + 1) / 2)
        , ch((height + 1) / 2)
        , y(static_cast<std::size_t>(width) * height)
        , u(static_cast<std::size_t>(cw) * ch)
        , v(static_cast<std::size_t>(cw) * ch)
        , w(width) {}
    // The view only borrows the vectors' memory and is valid as long as this object is.
    YuvPlanes view() { return {y.data(), w, u.data(), cw, v.data(), cw}; }
    // These have to stay declared before the vectors: members are initialised in declaration
    // order, and u and v take their size from them.
    int cw, ch;
    std::vector<std::uint8_t> y, u, v;
    int w;
};

TEST(MediaSampleBufferTest, ConversionMatchesBt709AndBothPathsAgree) {
    // A fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Odd sizes exercise the edges; 37 and 53 leave tails after the 16-pixel vectors.
    for (auto [width, height] : {std::pair{37, 5}, {53, 8}, {1, 1}, {64, 3}}) {
        // The 12 extra bytes per row hold random data too, so code that takes the stride for width
        // * 4 gives wrong results.
        const int stride = width * 4 + 12;
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * height);
        for (auto& byte : bgra) {
            byte = static_cast<std::uint8_t>(random());
        }
        Planes fast(width, height), portable(width, height);
        convertBGRAToI420BT709(bgra.data(), stride, width, height, fast.view());
        convertBGRAToI420BT709Portable(bgra.data(), stride, width, height, portable.view());
        EXPECT_EQ(fast.y, portable.y) << width << "x" << height;
        EXPECT_EQ(fast.u, portable.u) << width << "x" << height;
        EXPECT_EQ(fast.v, portable.v) << width << "x" << height;

        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = bgra.data() + row * stride + x * 4;
                double y, u, v;
                referenceYuv(p[2], p[1], p[0], y, u, v);
                // Rounding to the nearest integer is off by at most 0.5; the extra 0.01 allows for
                // fixed-point error.
                ASSERT_NEAR(portable.y[row * width + x], y, 0.51) << x << "," << row;
            }
        }
        // Chroma is the mean over each 2x2 block (the pixels present at the edges).
        for (int cy = 0; cy < portable.ch; ++cy) {
            for (int cx = 0; cx < portable.cw; ++cx) {
                double su = 0, sv = 0;
                int n = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        // At an odd edge the last column or row is repeated. For a width of 37 and
                        // cx = 18 both x values are 36, which weighs the present pixels evenly and
                        // so gives their plain mean.
                        const int x = std::min(cx * 2 + dx, width - 1);
                        const int row = std::min(cy * 2 + dy, height - 1);
                        const std::uint8_t* p = bgra.data() + row * stride + x * 4;
                        double y, u, v;
                        referenceYuv(p[2], p[1], p[0], y, u, v);
                        su += u;
                        sv += v;
                        ++n;
                    }
                }
                // The formula is linear, so averaging the chroma of the pixels equals taking the
                // chroma of their average colour.
                ASSERT_NEAR(portable.u[cy * portable.cw + cx], su / n, 0.51);
                ASSERT_NEAR(portable.v[cy * portable.cw + cx], sv / n, 0.51);
            }
        }
    }
}

TEST(MediaSampleBufferTest, ConversionHitsTheStudioRangeEndsExactly) {
    // White and black at the ends of the video range, greys on the chroma zero.
    for (auto [value, expectedY] : {std::pair{255, 235}, {0, 16}, {128, 126}}) {
        std::vector<std::uint8_t> bgra(32 * 2 * 4, static_cast<std::uint8_t>(value));
        Planes planes(32, 2);
        convertBGRAToI420BT709(bgra.data(), 32 * 4, 32, 2, planes.view());
        // For grey 128 the luma is 16 + 219 * 128 / 255 = 125.9, rounded to 126. The picture is
        // uniform, so one sample per plane is enough.
        EXPECT_EQ(planes.y[5], expectedY);
        EXPECT_EQ(planes.u[3], 128);
        EXPECT_EQ(planes.v[3], 128);
    }
}

} // namespace
} // namespace zin
