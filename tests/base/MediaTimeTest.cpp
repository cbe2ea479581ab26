// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/MediaTime.h"
#include "base/HostClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace zin {

// Readable failures; internal linkage so no other test file can clash with it.
static void PrintTo(const MediaTime& t, std::ostream* os) {
    *os << t.value << "/" << t.timescale << (t.valid ? "" : " (invalid)");
}

namespace {

// Checks a rational time type, value over timescale with a valid flag, and the clock functions
// that produce it. The first four tests cover arithmetic, ordering, seconds and rescaling, largely
// through tables whose rows pair an input with its expected result, with SCOPED_TRACE naming the
// row that failed. Equality treats 1/2 and 2/4 as the same time, so tests that care about the
// representation also compare fields. The last test brackets host clock reads between each other.
// No mutable state is shared, so the tests can run in any order.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One pair of operands serves both operators; difference is a - b, so swapping the operands of a
// row flips its sign.
struct ArithmeticCase {
    MediaTime a;
    MediaTime b;
    MediaTime sum;
    MediaTime difference;
};

TEST(MediaTimeTest, AddsAndSubtractsAcrossTimescales) {
    // All invalid times compare equal, so a row expecting this does not pin down which fields the
    // invalid result carries.
    const MediaTime bad = MediaTime::invalid();
    // For 1001/30000 and 1/48000 the lcm is 240000, which gives 8008 + 5 = 8013 and 8008 - 5 =
    // 8003. In the overflow row, kMax / 2 halves on scale 3 is 6917529027641081854.5; adding or
    // subtracting 1 leaves a half, which rounds up to the listed values.
    const ArithmeticCase cases[] = {
        // Same timescale stays on it.
        {MediaTime::make(3, 600), MediaTime::make(5, 600), MediaTime::make(8, 600),
         MediaTime::make(-2, 600)},
        // lcm fits: exact.
        {MediaTime::make(1, 2), MediaTime::make(1, 3), MediaTime::make(5, 6),
         MediaTime::make(1, 6)},
        {MediaTime::make(1001, 30000), MediaTime::make(1, 48000), MediaTime::make(8013, 240000),
         MediaTime::make(8003, 240000)},
        // lcm(600, 1e9) = 3e9 does not fit: onto the larger scale, the exact result rounded
        // once (1/600 s = 1666666.67 ns).
        {MediaTime::make(1, 600), MediaTime::make(1, 1'000'000'000),
         MediaTime::make(1666668, 1'000'000'000), MediaTime::make(1666666, 1'000'000'000)},
        {MediaTime::make(-1, 600), MediaTime::make(0, 1'000'000'000),
         MediaTime::make(-1666667, 1'000'000'000), MediaTime::make(-1666667, 1'000'000'000)},
        // Cross products beyond 64 bits still round correctly.
        {MediaTime::make(kMax - 1'000'000'000, 1'000'000'000), MediaTime::make(1, 3),
         MediaTime::make(kMax - 1'000'000'000 + 333333333, 1'000'000'000),
         MediaTime::make(kMax - 1'000'000'000 - 333333333, 1'000'000'000)},
        // On the lcm (6) the value would overflow; the larger timescale (3) holds it.
        {MediaTime::make(kMax / 2, 2), MediaTime::make(1, 3),
         MediaTime::make(6917529027641081856, 3), MediaTime::make(6917529027641081854, 3)},
        // Results outside 64 bits are invalid, never wrapped; the extreme itself is fine.
        {MediaTime::make(kMax, 1), MediaTime::make(1, 1), bad, MediaTime::make(kMax - 1, 1)},
        {MediaTime::make(kMin + 1, 1), MediaTime::make(-1, 1), MediaTime::make(kMin, 1),
         MediaTime::make(kMin + 2, 1)},
        {MediaTime::make(kMin, 1), MediaTime::make(1, 1), MediaTime::make(kMin + 1, 1), bad},
        // Invalid operands, including a hand-filled struct with no timescale.
        {bad, MediaTime::make(1, 1), bad, bad},
        {MediaTime::make(1, 1), bad, bad, bad},
        {MediaTime{5, 0, true}, MediaTime::make(1, 1), bad, bad},
    };
    for (const ArithmeticCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " and " + ::testing::PrintToString(c.b));
        MediaTime sum = c.a + c.b;
        MediaTime difference = c.a - c.b;
        EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(difference, c.difference);
        // Validity is compared on its own so that the table does not depend on operator== telling
        // valid from invalid.
        EXPECT_EQ(sum.isValid(), c.sum.isValid());
        EXPECT_EQ(difference.isValid(), c.difference.isValid());
        // Equality alone would accept 4/300 for 8/600, so the scale is checked too. An invalid
        // result has no meaningful scale to compare.
        if (sum.isValid()) {
            EXPECT_EQ(sum.timescale, c.sum.timescale);
        }
    }
}

TEST(MediaTimeTest, ComparesAsExactRationals) {
    // 2^62 against (2^63 - 2) / 2 = 2^62 - 1: a double cannot tell them apart and a
    // 64-bit cross product overflows.
    const MediaTime big = MediaTime::make(std::int64_t(1) << 62, 1);
    // kMax is 2^63 - 1, so kMax - 1 is even and halves without a remainder.
    const MediaTime justBelow = MediaTime::make(kMax - 1, 2);
    EXPECT_LT(justBelow, big);
    EXPECT_GT(big, justBelow);
    EXPECT_NE(big, justBelow);
    EXPECT_EQ(justBelow, MediaTime::make((std::int64_t(1) << 62) - 1, 1));
    // Dividing by 7 leaves the more negative number. The cross products kMin * 9 and kMin * 7 both
    // leave 64 bits, so a wrapped product could give the wrong order.
    EXPECT_LT(MediaTime::make(kMin, 7), MediaTime::make(kMin, 9));

    EXPECT_EQ(MediaTime::make(1, 2), MediaTime::make(2, 4));
    EXPECT_EQ(MediaTime::zero(), MediaTime::make(0, 600));
    EXPECT_NE(MediaTime::make(1, 2), MediaTime::make(1, 3));
    EXPECT_LT(MediaTime::make(-1, 2), MediaTime::make(-1, 3));
    EXPECT_EQ(MediaTime::make(1, 2) <=> MediaTime::make(2, 4), std::strong_ordering::equal);

    // Invalid times equal each other whatever their fields, and sort after valid ones.
    EXPECT_EQ(MediaTime::invalid(), (MediaTime{7, 3, false}));
    // A timescale that is not positive makes a time invalid even when its flag says true.
    EXPECT_EQ(MediaTime::invalid(), (MediaTime{7, -3, true}));
    EXPECT_NE(MediaTime::invalid(), MediaTime::zero());
    EXPECT_GT(MediaTime::invalid(), MediaTime::make(kMax, 1));
    // std::sort needs a strict weak ordering, which holds here because invalid times have a fixed
    // place at the end, unlike NaN among doubles. The expected order is -1/1000, 1/2, 3/1,
    // invalid.
    std::vector<MediaTime> times = {MediaTime::invalid(), MediaTime::make(3, 1),
                                    MediaTime::make(-1, 1000), MediaTime::make(1, 2)};
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times.front(), MediaTime::make(-1, 1000));
    EXPECT_EQ(times[2], MediaTime::make(3, 1));
    EXPECT_FALSE(times.back().isValid());
}

TEST(MediaTimeTest, ConvertsToAndFromSeconds) {
    EXPECT_DOUBLE_EQ(MediaTime::make(3, 2).seconds(), 1.5);
    EXPECT_DOUBLE_EQ(MediaTime::make(-1001, 30000).seconds(), -1001.0 / 30000);
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    // Plain division would give infinity for 1/0; NaN shows that the timescale is checked and not
    // just the flag.
    EXPECT_TRUE(std::isnan((MediaTime{1, 0, true}).seconds()));

    struct Case {
        double seconds;
        std::int32_t timescale;
        MediaTime expected;
    };
    // 1e300 * 600 is still a finite double, and 9.3e18 lies just above the 64-bit maximum of about
    // 9.22e18, so both need a range check before the cast to an integer. An infinity check would
    // miss them.
    const Case cases[] = {
        {1.5, 600, MediaTime::make(900, 600)},
        {0.1, 30, MediaTime::make(3, 30)}, // 0.1 * 30 is 3.0000000000000004 in doubles
        {1.0 / 3, 1000, MediaTime::make(333, 1000)},
        {2.0 / 3, 1000, MediaTime::make(667, 1000)},
        {-2.0 / 3, 1000, MediaTime::make(-667, 1000)},
        // Halves round away from zero.
        {2.5, 1, MediaTime::make(3, 1)},
        {-2.5, 1, MediaTime::make(-3, 1)},
        {1e9, 1'000'000'000, MediaTime::make(1'000'000'000'000'000'000, 1'000'000'000)},
        {std::nan(""), 600, MediaTime::invalid()},
        {std::numeric_limits<double>::infinity(), 600, MediaTime::invalid()},
        {1e300, 600, MediaTime::invalid()},
        {9.3e18, 1, MediaTime::invalid()},
        {1.0, 0, MediaTime::invalid()},
        {1.0, -600, MediaTime::invalid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.seconds << " s on " << c.timescale);
        MediaTime t = MediaTime::fromSeconds(c.seconds, c.timescale);
        EXPECT_EQ(t.isValid(), c.expected.isValid());
        // Comparing fields is stricter than operator==: a failed conversion must return the very
        // fields of MediaTime::invalid(), not merely something invalid.
        EXPECT_EQ(t.value, c.expected.value);
        EXPECT_EQ(t.timescale, c.expected.timescale);
    }
}

TEST(MediaTimeTest, ConvertScaleRoundsToNearest) {
    struct Case {
        MediaTime from;
        std::int32_t timescale;
        MediaTime expected;
    };
    // kMax on a scale of 1e9 is 9223372036.85 s, hence 9223372037 on scale 1. Keeping the scale
    // must return kMax untouched, although kMax * 1e9 exceeds 64 bits. Going from scale 1 to 2
    // doubles kMax, which cannot be held.
    const Case cases[] = {
        {MediaTime::make(1, 3), 1000, MediaTime::make(333, 1000)},
        {MediaTime::make(2, 3), 1000, MediaTime::make(667, 1000)},
        {MediaTime::make(-2, 3), 1000, MediaTime::make(-667, 1000)},
        {MediaTime::make(1, 2), 1, MediaTime::make(1, 1)},
        {MediaTime::make(-1, 2), 1, MediaTime::make(-1, 1)},
        {MediaTime::make(kMax, 1'000'000'000), 1'000'000'000, MediaTime::make(kMax, 1'000'000'000)},
        {MediaTime::make(kMax, 1'000'000'000), 1, MediaTime::make(9223372037, 1)},
        {MediaTime::make(kMax, 1), 2, MediaTime::invalid()},
        {MediaTime::make(5, 1), 0, MediaTime::invalid()},
        {MediaTime::invalid(), 600, MediaTime::invalid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.from) + " to " + std::to_string(c.timescale));
        MediaTime t = c.from.convertScale(c.timescale);
        EXPECT_EQ(t.isValid(), c.expected.isValid());
        // Operator== would accept an equal time left on another scale, so value and timescale are
        // checked one by one.
        EXPECT_EQ(t.value, c.expected.value);
        EXPECT_EQ(t.timescale, c.expected.timescale);
    }
}

TEST(HostClockTest, IsTheSteadyClockInNanoseconds) {
    // The order of these four reads is the test: the steady clock never goes back, so each later
    // read must be at least as large. A different clock or epoch behind hostTimeNow would break
    // the chain.
    MediaTime before = hostTimeNow();
    MediaTime steady = hostTime(std::chrono::steady_clock::now());
    double seconds = hostTimeNowSeconds();
    MediaTime after = hostTimeNow();
    // Checked because invalid times sort after valid ones and equal each other, so the comparisons
    // below could pass on invalid values.
    EXPECT_TRUE(before.isValid());
    EXPECT_EQ(before.timescale, 1'000'000'000);
    EXPECT_LE(before, steady);
    EXPECT_LE(steady, after);
    // Equality is allowed because neighbouring reads can fall on the same tick or round to the
    // same double.
    EXPECT_LE(before.seconds(), seconds);
    EXPECT_LE(seconds, after.seconds());
}

} // namespace
} // namespace zin
