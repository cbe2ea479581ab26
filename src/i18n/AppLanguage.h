// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zin {

// The user's interface-language choice, stored under "ZinLanguage" as its raw value.
enum class AppLanguage { system, vi, en };

// Every case, in the order the language menus list them.
inline constexpr std::array<AppLanguage, 3> appLanguageAllCases{AppLanguage::system,
                                                                AppLanguage::vi, AppLanguage::en};

// "system", "vi" or "en"; also the case's identity in menus.
std::string_view rawValue(AppLanguage language);
inline std::string_view id(AppLanguage language) {
    return rawValue(language);
}

// The menu title: L("Theo hệ thống") for `system`; the language's own name
// ("Tiếng Việt", "English") for the others, never translated. Any thread.
std::string title(AppLanguage language);

// The case whose raw value is exactly `text`, or none.
std::optional<AppLanguage> appLanguageFromRawValue(std::string_view text);

} // namespace zin

Q_DECLARE_METATYPE(zin::AppLanguage)
