// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zin {

// One argument of a printf-style format, held by value so the format can be filled
// after the caller's temporaries are gone. Texts are UTF-8.
struct FormatArg {
    std::variant<std::int64_t, std::uint64_t, double, std::string> value;

    template <std::signed_integral T>
    FormatArg(T v)
        : value(static_cast<std::int64_t>(v)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) FormatArg(T v)
        : value(static_cast<std::uint64_t>(v)) {}
    template <std::floating_point T>
    FormatArg(T v)
        : value(static_cast<double>(v)) {}
    FormatArg(std::string v)
        : value(std::move(v)) {}
    FormatArg(std::string_view v)
        : value(std::string(v)) {}
    FormatArg(const char* v)
        : value(std::string(v ? v : "")) {}
    FormatArg(const QString& v)
        : value(v.toStdString()) {}

    bool operator==(const FormatArg&) const = default;
};

// The decimal and grouping conventions a format is filled in.
enum class FormatLocale {
    enUS, // "en_US": 1,234.5
    viVN, // "vi_VN": 1.234,5
};

// Fills `format` printf-style. Supported: %@ and %s (text), %d %i %u %x %X %o %c
// (integers, any length modifier: h hh l ll q z t j L are accepted and ignored, values are
// 64-bit), %f %F %e %E %g %G %a %A (floating), %%; flags - + space 0 # and ' (digit
// grouping in the locale), width, precision, and positional "%n$". The decimal separator
// of floating conversions follows `locale`; nothing else does.
//
// Never undefined, unlike C printf: a conversion without a matching argument is copied
// through unchanged; an integer given where a floating conversion is asked (or the
// reverse) is converted; a text given to a numeric conversion is inserted as text; a
// number given to %@ is written as by %d / %g. Unknown conversions are copied through.
std::string formatString(std::string_view format, std::span<const FormatArg> args,
                         FormatLocale locale);

} // namespace zin
