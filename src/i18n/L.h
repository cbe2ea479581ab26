// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "i18n/FormatArg.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zin {

// Text lookup for every user-facing text. Keys are the Vietnamese texts; the result
// is the current language's text (UTF-8), or the key itself when the table has none.
// All three forms may be called from any thread.

// Plain lookup: Lang::shared().translate(key).
std::string L(std::string_view key);

namespace detail {
std::string formattedLookup(std::string_view key, std::span<const FormatArg> args);
}

// Formatted lookup: the translated format filled printf-style ("%@", "%d", "%ld",
// "%02d", "%.1f", "%%", positional "%1$@") in the locale of the current language
// ("vi_VN": decimal comma; "en_US": decimal point; no digit grouping unless the
// format asks for it with the ' flag). Arguments: any integer type, double/float,
// std::string, std::string_view, const char*, QString. See FormatArg.h for what
// happens with missing or mismatched arguments.
template <typename... Args>
requires(sizeof...(Args) > 0) std::string L(std::string_view key, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)...};
    return detail::formattedLookup(key, list);
}

// Count lookup: for n == 1 the table's "<key>#one" entry when it has one, formatted
// with n; otherwise L(key, n).
std::string LN(std::string_view key, std::int64_t n);

} // namespace zin
