#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zin {

// The three output formats. The raw values are what the user defaults store.
enum class ExportFormat {
    vertical,   // 1080 x 1920, framed card inside the TikTok safe zone
    horizontal, // 1920 x 1080, framed card
    original,   // the recording's own (even) size, no frame
};

namespace ExportFormats {
// Every format in the order the format picker lists them.
inline constexpr std::array<ExportFormat, 3> allCases = {
    ExportFormat::vertical, ExportFormat::horizontal, ExportFormat::original};
} // namespace ExportFormats

constexpr std::string_view rawValue(ExportFormat format) {
    switch (format) {
    case ExportFormat::vertical:
        return "vertical";
    case ExportFormat::horizontal:
        return "horizontal";
    case ExportFormat::original:
        return "original";
    }
    return "vertical";
}

// The identity used by pickers: the raw value.
constexpr std::string_view id(ExportFormat format) {
    return rawValue(format);
}

// Accepts exactly the three raw values (case-sensitive); anything else gives none.
constexpr std::optional<ExportFormat> exportFormat(std::string_view rawValue) {
    for (ExportFormat format : ExportFormats::allCases) {
        if (zin::rawValue(format) == rawValue) {
            return format;
        }
    }
    return std::nullopt;
}

// The format's name in the interface language ("Dọc 9:16", "Ngang 16:9", "Gốc"
// through L). Any thread. Defined in the camera library.
std::string title(ExportFormat format);

} // namespace zin
