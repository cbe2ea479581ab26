// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/L.h"

#include "i18n/Lang.h"

namespace zin {

// Forwards each lookup to the process's one Lang store, created on first use, so the texts follow
// its current language.
std::string L(std::string_view key) {
    return Lang::shared().translate(key);
}

std::string detail::formattedLookup(std::string_view key, std::span<const FormatArg> args) {
    return Lang::shared().translate(key, args);
}

std::string LN(std::string_view key, std::int64_t n) {
    return Lang::shared().translateCount(key, n);
}

} // namespace zin
