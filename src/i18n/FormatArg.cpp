// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/FormatArg.h"
#include "i18n/Utf8.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale.h>
#include <optional>

namespace zin {

namespace {

// One parsed conversion, e.g. "%1$-08.2lf".
struct Conversion {
    int position = 0;  // 1-based argument number of "%n$", 0 for the next argument
    std::string flags; // any of "-+ 0#'", without "'"
    bool grouping = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

constexpr int maxField = 100000; // a width or precision beyond this is not a real format

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal number at `i`; none when there is no digit or it is absurdly large.
std::optional<int> readNumber(std::string_view text, std::size_t& i) {
    std::size_t start = i;
    long value = 0;
    while (i < text.size() && isDigit(text[i])) {
        value = value * 10 + (text[i] - '0');
        if (value > maxField) {
            return std::nullopt;
        }
        ++i;
    }
    if (i == start) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Parses the conversion that starts after the '%' at `i`; on success `i` is past it.
std::optional<Conversion> parseConversion(std::string_view f, std::size_t& i) {
    Conversion c;
    std::size_t j = i;
    if (j < f.size() && isDigit(f[j]) && f[j] != '0') {
        std::size_t k = j;
        std::optional<int> n = readNumber(f, k);
        if (n && k < f.size() && f[k] == '$') {
            c.position = *n;
            j = k + 1;
        }
    }
    while (j < f.size() && std::string_view("-+ 0#'").find(f[j]) != std::string_view::npos) {
        if (f[j] == '\'') {
            c.grouping = true;
        } else {
            c.flags += f[j];
        }
        ++j;
    }
    if (j < f.size() && isDigit(f[j])) {
        std::optional<int> n = readNumber(f, j);
        if (!n) {
            return std::nullopt;
        }
        c.width = *n;
    }
    if (j < f.size() && f[j] == '.') {
        ++j;
        c.precision = 0;
        if (j < f.size() && isDigit(f[j])) {
            std::optional<int> n = readNumber(f, j);
            if (!n) {
                return std::nullopt;
            }
            c.precision = *n;
        }
    }
    // Length modifiers say how wide the C argument was; ours are always 64-bit or double.
    while (j < f.size() && std::string_view("hlqLztj").find(f[j]) != std::string_view::npos) {
        ++j;
    }
    if (j >= f.size() ||
        std::string_view("@sSdDiuUxXoOcCfFeEgGaA").find(f[j]) == std::string_view::npos) {
        return std::nullopt;
    }
    c.type = f[j];
    i = j + 1;
    return c;
}

struct Separators {
    char decimal;
    char grouping;
};

Separators separators(FormatLocale locale) {
    return locale == FormatLocale::viVN ? Separators{',', '.'} : Separators{'.', ','};
}

std::size_t codePoints(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

// The first `count` code points of `s`.
std::string_view prefixCodePoints(std::string_view s, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == count) {
                return s.substr(0, i);
            }
            ++seen;
        }
    }
    return s;
}

// Pads `text` with spaces to `width` code points, on the right for the '-' flag.
std::string pad(std::string text, const Conversion& c) {
    if (c.width < 0) {
        return text;
    }
    const std::size_t have = codePoints(text);
    const auto want = static_cast<std::size_t>(c.width);
    if (have >= want) {
        return text;
    }
    const std::string fill(want - have, ' ');
    return c.flags.find('-') != std::string::npos ? text + fill : fill + text;
}

std::string formatText(std::string_view text, const Conversion& c) {
    if (c.precision >= 0) {
        text = prefixCodePoints(text, static_cast<std::size_t>(c.precision));
    }
    return pad(std::string(text), c);
}

// snprintf in the "C" locale, whatever LC_NUMERIC the process runs with (Qt applications
// take it from the environment, which could make the decimal point anything).
template <typename T>
std::string cFormat(const std::string& spec, T value) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(cLocale);
    const int size = std::snprintf(nullptr, 0, spec.c_str(), value);
    std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) {
        std::snprintf(out.data(), out.size() + 1, spec.c_str(), value);
    }
    uselocale(previous);
    return out;
}

std::string cSpec(const Conversion& c, bool withWidth, std::string_view length, char type) {
    std::string spec = "%" + c.flags;
    if (withWidth && c.width >= 0) {
        spec += std::to_string(c.width);
    }
    if (c.precision >= 0) {
        spec += "." + std::to_string(c.precision);
    }
    spec += length;
    spec += type;
    return spec;
}

// Inserts the grouping separator into the first run of digits of `number`.
std::string group(const std::string& number, char separator) {
    const std::size_t begin = number.find_first_of("0123456789");
    if (begin == std::string::npos) {
        return number;
    }
    std::size_t end = begin;
    while (end < number.size() && isDigit(number[end])) {
        ++end;
    }
    std::string digits = number.substr(begin, end - begin);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += separator;
        }
        grouped += digits[i];
    }
    return number.substr(0, begin) + grouped + number.substr(end);
}

// Formats a number with C printf; the ' flag is done here in the locale's grouping, and
// the width applied after it so that separators count toward the width.
template <typename T>
std::string formatNumber(const Conversion& c, std::string_view length, char type, T value,
                         FormatLocale locale, bool floating) {
    const Separators sep = separators(locale);
    std::string out = cFormat(cSpec(c, !c.grouping, length, type), value);
    if (floating && sep.decimal != '.') {
        if (const std::size_t dot = out.find('.'); dot != std::string::npos) {
            out[dot] = sep.decimal;
        }
    }
    if (c.grouping) {
        out = pad(group(out, sep.grouping), c);
    }
    return out;
}

std::int64_t toSigned(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (v <= -9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(v);
}

// A number as text for %@: integers plainly, doubles in their shortest exact form.
std::string numberText(const FormatArg& arg, FormatLocale locale) {
    if (const auto* i = std::get_if<std::int64_t>(&arg.value)) {
        return std::to_string(*i);
    }
    if (const auto* u = std::get_if<std::uint64_t>(&arg.value)) {
        return std::to_string(*u);
    }
    const double d = std::get<double>(arg.value);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string out(buffer, result.ptr);
    if (const std::size_t dot = out.find('.'); dot != std::string::npos) {
        out[dot] = separators(locale).decimal;
    }
    return out;
}

std::string formatOne(const Conversion& c, const FormatArg& arg, FormatLocale locale) {
    const auto* text = std::get_if<std::string>(&arg.value);
    switch (c.type) {
    case '@':
    case 's':
    case 'S':
        return formatText(text ? std::string_view(*text) : numberText(arg, locale), c);
    default:
        break;
    }
    if (text) {
        // A text where a number was asked for: show the text rather than nothing.
        return formatText(*text, c);
    }
    const bool isDouble = std::holds_alternative<double>(arg.value);
    switch (c.type) {
    case 'c':
    case 'C': {
        std::string ch;
        const std::uint64_t cp =
            isDouble ? static_cast<std::uint64_t>(toSigned(std::get<double>(arg.value)))
            : std::holds_alternative<std::int64_t>(arg.value)
                ? static_cast<std::uint64_t>(std::get<std::int64_t>(arg.value))
                : std::get<std::uint64_t>(arg.value);
        appendUtf8(ch, cp);
        return pad(ch, c);
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        const double d = isDouble ? std::get<double>(arg.value)
                         : std::holds_alternative<std::int64_t>(arg.value)
                             ? static_cast<double>(std::get<std::int64_t>(arg.value))
                             : static_cast<double>(std::get<std::uint64_t>(arg.value));
        return formatNumber(c, "", c.type, d, locale, true);
    }
    default:
        break;
    }
    // Integer conversions. Signed ones print an unsigned argument above INT64_MAX as
    // unsigned instead of wrapping it to a negative number.
    const bool signedType = c.type == 'd' || c.type == 'D' || c.type == 'i';
    const char type = c.type == 'D' ? 'd' : c.type == 'U' ? 'u' : c.type == 'O' ? 'o' : c.type;
    if (isDouble) {
        const std::int64_t v = toSigned(std::get<double>(arg.value));
        return signedType
                   ? formatNumber(c, "ll", type, static_cast<long long>(v), locale, false)
                   : formatNumber(c, "ll", type, static_cast<unsigned long long>(v), locale, false);
    }
    if (const auto* u = std::get_if<std::uint64_t>(&arg.value)) {
        const char t = signedType ? 'u' : type;
        return formatNumber(c, "ll", t, static_cast<unsigned long long>(*u), locale, false);
    }
    const std::int64_t v = std::get<std::int64_t>(arg.value);
    return signedType
               ? formatNumber(c, "ll", type, static_cast<long long>(v), locale, false)
               : formatNumber(c, "ll", type, static_cast<unsigned long long>(v), locale, false);
}

} // namespace

std::string formatString(std::string_view format, std::span<const FormatArg> args,
                         FormatLocale locale) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const std::size_t percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            out += format.substr(i);
            break;
        }
        out += format.substr(i, percent - i);
        if (percent + 1 < format.size() && format[percent + 1] == '%') {
            out += '%';
            i = percent + 2;
            continue;
        }
        std::size_t end = percent + 1;
        const std::optional<Conversion> c = parseConversion(format, end);
        if (!c) {
            // Not a conversion we know: keep the '%' and go on after it.
            out += '%';
            i = percent + 1;
            continue;
        }
        const std::size_t index =
            c->position > 0 ? static_cast<std::size_t>(c->position - 1) : next++;
        if (index >= args.size()) {
            out += format.substr(percent, end - percent);
        } else {
            out += formatOne(*c, args[index], locale);
        }
        i = end;
    }
    return out;
}

} // namespace zin
