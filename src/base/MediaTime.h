// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// moc reads this header through the Q_OBJECT classes that use times and cannot parse
// <compare>; it needs nothing from it.
#ifndef Q_MOC_RUN
#include <compare>
#endif
#include <cstdint>

namespace zin {

// A rational time, `value / timescale` seconds: the media layer's time type (frame and
// sample times, host-clock times, movie durations). A plain value; any thread.
//
// A time is valid when `valid` is set and `timescale > 0`; a struct filled in by hand
// with a non-positive timescale counts as invalid everywhere below. Arithmetic on an
// invalid time yields an invalid time, and so does a result that does not fit
// `value`'s 64 bits (never a wrapped number).
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0; // > 0 when valid
    bool valid = false;

    // Valid when timescale > 0, otherwise `invalid()`.
    static MediaTime make(std::int64_t value, std::int32_t timescale);
    static MediaTime invalid();
    // 0/1, valid.
    static MediaTime zero();
    // `seconds` on `timescale`, rounded to the nearest tick (halves away from zero);
    // invalid for a non-finite number, a non-positive timescale or a value out of range.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);

    bool isValid() const { return valid && timescale > 0; }
    // NaN when invalid.
    double seconds() const;
    // The same time on another timescale, rounded to the nearest tick (halves away from
    // zero); invalid when this is invalid, `timescale <= 0` or the result overflows.
    MediaTime convertScale(std::int32_t timescale) const;

    // Exact when possible: the result's timescale is the lcm of the two if it fits
    // int32 (and the value on it fits 64 bits), else the larger of the two, and the
    // exact sum is rounded once onto it (halves away from zero). Invalid if either
    // operand is invalid or the result overflows even on the larger timescale.
    friend MediaTime operator+(MediaTime a, MediaTime b);
    friend MediaTime operator-(MediaTime a, MediaTime b);
    // Equal as rationals (1/2 == 2/4); two invalid times are equal to each other.
    friend bool operator==(MediaTime a, MediaTime b);
    // Exact rational order. Invalid times sort after every valid time (so the earliest
    // of a set of times is always a valid one when there is any).
    friend std::strong_ordering operator<=>(MediaTime a, MediaTime b);
};

} // namespace zin
