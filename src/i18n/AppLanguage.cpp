// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/AppLanguage.h"

#include "i18n/L.h"

namespace zin {

// Maps each language choice to its stored text and its menu title. The way back compares a text
// with rawValue() of the listed cases, so both directions share one spelling.
std::string_view rawValue(AppLanguage language) {
    switch (language) {
    case AppLanguage::system:
        return "system";
    case AppLanguage::vi:
        return "vi";
    case AppLanguage::en:
        return "en";
    }
    // Reached only by a value outside the three cases, which then counts as the system choice.
    return "system";
}

std::string title(AppLanguage language) {
    switch (language) {
    case AppLanguage::system:
        return L("Theo hệ thống");
    case AppLanguage::vi:
        return "Tiếng Việt";
    case AppLanguage::en:
        return "English";
    }
    return {};
}

std::optional<AppLanguage> appLanguageFromRawValue(std::string_view text) {
    for (AppLanguage language : appLanguageAllCases) {
        if (rawValue(language) == text) {
            return language;
        }
    }
    return std::nullopt;
}

} // namespace zin
