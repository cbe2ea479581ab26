// SPDX-License-Identifier: GPL-3.0-or-later
// The one reading of a configuration's frame interval that every screen backend uses.
#include "capture/source/StreamConfiguration.h"
#include "capture/source/ScreenFramePool.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zin {
namespace {

using std::chrono::nanoseconds;

// Pins two pieces of arithmetic that screen capture relies on: turning a configured minimum frame
// interval into a usable number of nanoseconds, and computing the bytes in a pixel row. Both are
// checked through tables of edge values, without capturing anything.
TEST(StreamConfiguration, FrameIntervalIsTheMinimumOrASixtiethOfASecond) {
    // Fractions of a nanosecond are cut off, so 1/30 s gives 33,333,333. Half a nanosecond would
    // become 0 that way, but is expected as 1, and 7200 s is capped at 3600 s.
    const struct {
        const char* what;
        MediaTime minimum;
        nanoseconds expected;
    } cases[] = {
        {"thirty a second", MediaTime::make(1, 30), nanoseconds(33'333'333)},
        {"two microseconds", MediaTime::make(2, 1'000'000), nanoseconds(2'000)},
        {"zero", MediaTime::zero(), nanoseconds(16'666'666)},
        {"negative", MediaTime::make(-1, 30), nanoseconds(16'666'666)},
        {"invalid", MediaTime::invalid(), nanoseconds(16'666'666)},
        {"beyond an hour", MediaTime::make(7200, 1), nanoseconds(3'600'000'000'000)},
        {"below a nanosecond", MediaTime::make(1, 2'000'000'000), nanoseconds(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamConfiguration configuration;
        configuration.minimumFrameInterval = c.minimum;
        EXPECT_EQ(configuration.frameInterval(), c.expected);
    }
}

TEST(StreamConfiguration, ScreenFrameRowsAreThePixelBuffersRows) {
    // At 4 bytes a pixel, 16 pixels fill exactly 64 bytes, while 17 need 68 and so take a row of
    // 128.
    for (const int width : {1, 15, 16, 17, 1366, 1920, 16384}) {
        SCOPED_TRACE(width);
        const int row = ScreenFramePool::bytesPerRowFor(width);
        EXPECT_EQ(row, PixelBuffer::bytesPerRowFor(width));
        // Together these three checks allow a single value: the smallest multiple of 64 that holds
        // the row.
        EXPECT_EQ(row % 64, 0);
        EXPECT_GE(row, width * 4);
        EXPECT_LT(row, width * 4 + 64);
        EXPECT_EQ(PixelBuffer::create(width, 2)->bytesPerRow(), row);
    }
}

} // namespace
} // namespace zin
