// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/FormatArg.h"

#include <gtest/gtest.h>

#include <QString>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zin {
namespace {

// One row of the table below: formatString(format, args, locale) has to give expected.
struct FormatCase {
    const char* format;
    std::vector<FormatArg> args;
    FormatLocale locale;
    const char* expected;
};

constexpr auto en = FormatLocale::enUS;
constexpr auto vi = FormatLocale::viVN;

TEST(FormatString, FillsPlaceholdersInTheLocale) {
    // Some rows fix less obvious rules. Width and precision of "%@" count characters, not bytes:
    // "ạb" is four bytes but gets four spaces at width 6. Integers are 64 bits wide, so -1 under
    // "%u" prints 18446744073709551615. An unknown "%y" stays as text and uses up no argument, so
    // the 5 still goes to "%d".
    const FormatCase cases[] = {
        {"Đang xuất… %d%%", {42}, vi, "Đang xuất… 42%"},
        {"Exporting… %d%%", {42}, en, "Exporting… 42%"},
        {"Bản quay %@ · %d×%d", {"1:16", 1512, 982}, vi, "Bản quay 1:16 · 1512×982"},
        {"%d:%02d", {0, 5}, en, "0:05"},
        {"[%5d|%-5d|%+d]", {42, 42, 42}, en, "[   42|42   |+42]"},
        {"%ld %lld %hd %zu", {std::int64_t{-9000000000}, 1, 2, 3u}, en, "-9000000000 1 2 3"},
        {"%d", {1234567}, vi, "1234567"}, // no grouping without the ' flag
        {"%'d", {1234567}, en, "1,234,567"},
        {"%'d", {1234567}, vi, "1.234.567"},
        {"%.1f×", {2.5}, en, "2.5×"},
        {"%.1f×", {2.5}, vi, "2,5×"},
        {"%.1f", {2.25}, vi, "2,2"}, // C rounding of the binary value, as printf
        {"%'.2f", {-1234.5}, vi, "-1.234,50"},
        {"%f", {1}, en, "1.000000"}, // an integer where a double is asked
        {"%d", {2.9}, en, "2"},      // a double where an integer is asked
        {"%e", {12345.0}, vi, "1,234500e+04"},
        {"%@", {QString("Tím")}, en, "Tím"},
        {"%@ %@", {std::string("a"), std::string_view("b")}, en, "a b"},
        {"%@", {3.5}, vi, "3,5"},
        {"%@", {7}, en, "7"},
        {"[%6@|%-6@|%.2@]", {"ạb", "ạb", "ạbc"}, en, "[    ạb|ạb    |ạb]"},
        {"%2$@ %1$@", {"one", "two"}, en, "two one"},
        {"%2$d/%1$d %2$d", {1, 2}, en, "2/1 2"},
        {"%x %X %o %u", {255, 255, 8, 7u}, en, "ff FF 10 7"},
        {"%u", {-1}, en, "18446744073709551615"},
        {"%d", {std::numeric_limits<std::uint64_t>::max()}, en, "18446744073709551615"},
        {"%c", {0x1EA1}, en, "ạ"},
        {"%d", {"text"}, en, "text"},
        {"100%", {}, en, "100%"},
        {"%y %d", {5}, en, "%y 5"},
        {"%d and %d", {1}, en, "1 and %d"}, // a missing argument leaves its placeholder
        {"%3$@", {"a"}, en, "%3$@"},
        {"%%d", {1}, en, "%d"},
    };
    for (const FormatCase& c : cases) {
        // The same format appears with both locales, so the message names the locale as well.
        EXPECT_EQ(formatString(c.format, c.args, c.locale), c.expected)
            << c.format << (c.locale == vi ? " (vi_VN)" : " (en_US)");
    }
}

TEST(FormatString, IgnoresTheProcessNumericLocale) {
    // A Qt application takes LC_NUMERIC from the environment; a comma locale there must
    // not leak into English texts.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the string setlocale returns may be overwritten by the next setlocale call.
    const std::string saved = previous ? previous : "C";
    // The second locale is tried only if the first is not installed. A failed setlocale changes
    // nothing, so skipping here leaves no locale to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "vi_VN.UTF-8")) {
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    const FormatArg arg(2.5);
    // The argument is passed as pointer and count.
    const std::string english = formatString("%.1f", {&arg, 1}, FormatLocale::enUS);
    // Restored before the check, so that later tests in this process run under the locale they
    // started with.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(english, "2.5");
}

} // namespace
} // namespace zin
