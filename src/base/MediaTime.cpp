// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace zin {

namespace {

// Products of a 64-bit value and a 32-bit timescale need 95 bits; times a second
// timescale, 126. GCC and Clang's 128-bit integer covers both without overflow.
__extension__ using Int128 = __int128;

constexpr Int128 kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr Int128 kInt64Max = std::numeric_limits<std::int64_t>::max();

bool fitsInt64(Int128 v) {
    return v >= kInt64Min && v <= kInt64Max;
}

// num / den rounded to the nearest integer, halves away from zero; den > 0.
Int128 roundedDivide(Int128 num, Int128 den) {
    Int128 quotient = num / den;
    Int128 remainder = num % den;
    Int128 magnitude = remainder < 0 ? -remainder : remainder;
    if (2 * magnitude >= den) {
        quotient += num < 0 ? -1 : 1;
    }
    return quotient;
}

MediaTime fromWide(Int128 value, std::int32_t timescale) {
    if (!fitsInt64(value)) {
        return MediaTime::invalid();
    }
    return MediaTime::make(static_cast<std::int64_t>(value), timescale);
}

// a + sign * b, exact on the lcm of the timescales when that fits int32 and the value
// fits 64 bits; otherwise the exact result rounded once onto the larger timescale.
MediaTime combine(MediaTime a, MediaTime b, int sign) {
    if (!a.isValid() || !b.isValid()) {
        return MediaTime::invalid();
    }
    if (a.timescale == b.timescale) {
        return fromWide(Int128(a.value) + sign * Int128(b.value), a.timescale);
    }
    // The exact result is numerator / denominator seconds.
    Int128 numerator = Int128(a.value) * b.timescale + sign * Int128(b.value) * a.timescale;
    Int128 denominator = Int128(a.timescale) * b.timescale;
    std::int64_t lcm = std::int64_t(a.timescale) / std::gcd(a.timescale, b.timescale) * b.timescale;
    if (lcm <= std::numeric_limits<std::int32_t>::max()) {
        // A near-limit value on a small timescale can overflow once scaled up to the lcm;
        // the larger timescale may still hold it.
        Int128 exact = numerator * lcm / denominator;
        if (fitsInt64(exact)) {
            return MediaTime::make(static_cast<std::int64_t>(exact),
                                   static_cast<std::int32_t>(lcm));
        }
    }
    std::int32_t timescale = std::max(a.timescale, b.timescale);
    return fromWide(roundedDivide(numerator * timescale, denominator), timescale);
}

} // namespace

MediaTime MediaTime::make(std::int64_t value, std::int32_t timescale) {
    if (timescale <= 0) {
        return invalid();
    }
    return MediaTime{value, timescale, true};
}

MediaTime MediaTime::invalid() {
    return MediaTime{};
}

MediaTime MediaTime::zero() {
    return MediaTime{0, 1, true};
}

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0) {
        return invalid();
    }
    // The extended product keeps ticks of large times exact enough to round correctly.
    long double ticks = std::round(static_cast<long double>(seconds) * timescale);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr long double limit = 9223372036854775808.0L;
    if (!(ticks < limit && ticks >= -limit)) {
        return invalid();
    }
    return make(static_cast<std::int64_t>(ticks), timescale);
}

double MediaTime::seconds() const {
    if (!isValid()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(value) / timescale;
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale) const {
    if (!isValid() || newTimescale <= 0) {
        return invalid();
    }
    if (newTimescale == timescale) {
        return make(value, timescale);
    }
    return fromWide(roundedDivide(Int128(value) * newTimescale, timescale), newTimescale);
}

MediaTime operator+(MediaTime a, MediaTime b) {
    return combine(a, b, 1);
}

MediaTime operator-(MediaTime a, MediaTime b) {
    return combine(a, b, -1);
}

bool operator==(MediaTime a, MediaTime b) {
    return (a <=> b) == 0;
}

std::strong_ordering operator<=>(MediaTime a, MediaTime b) {
    bool aValid = a.isValid();
    bool bValid = b.isValid();
    if (!aValid || !bValid) {
        return bValid <=> aValid; // the invalid one is the greater
    }
    return Int128(a.value) * b.timescale <=> Int128(b.value) * a.timescale;
}

} // namespace zin
