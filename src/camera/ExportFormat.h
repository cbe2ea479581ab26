// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "i18n/L.h"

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

// Everything that sets one format apart. The pickers, the stored settings, the
// command line, the layout and the camera all read it from exportFormatTable, so a
// format's facts are written once.
struct ExportFormatFacts {
    ExportFormat format;
    // The name the user defaults store and `zinplio-export --format` takes.
    std::string_view rawValue;
    // Its name in the interface language. A function rather than a key, so the lookup
    // stays a literal L("…") call that the language-table check can see.
    std::string (*title)();
    // Whether the card sits on a background; unframed, the recording fills the canvas.
    bool framed;
    // The output size; 0 x 0: the recording's own size, made even.
    Size canvas;
    // Framed formats: where the card goes. With fitCard, the card is the largest
    // rectangle of the source's aspect (even sides) inside it, centred in it.
    Rect cardArea;
    bool fitCard;
    double cornerRadius; // of the card's rounded mask
    // The camera keeps the cursor in view even while not zoomed in: a tall card shows
    // only a slice of a wide recording.
    bool followAlways;
};

// The facts of every format, in the order the format picker lists them.
inline constexpr std::array<ExportFormatFacts, 3> exportFormatTable = {{
    {.format = ExportFormat::vertical,
     .rawValue = "vertical",
     .title = [] { return L("Dọc 9:16"); },
     .framed = true,
     .canvas = {1080, 1920},
     // 40 px at the sides, 190 above and 630 below keep the card inside TikTok's
     // safe zone, the part its interface overlays leave free.
     .cardArea = {40, 190, 1000, 1100},
     .fitCard = false,
     .cornerRadius = 36,
     .followAlways = true},
    {.format = ExportFormat::horizontal,
     .rawValue = "horizontal",
     .title = [] { return L("Ngang 16:9"); },
     .framed = true,
     .canvas = {1920, 1080},
     .cardArea = {80, 60, 1760, 960},
     .fitCard = true,
     .cornerRadius = 28,
     .followAlways = false},
    {.format = ExportFormat::original,
     .rawValue = "original",
     .title = [] { return L("Gốc"); },
     .framed = false,
     .canvas = {0, 0},
     .cardArea = {},
     .fitCard = false,
     .cornerRadius = 0,
     .followAlways = false},
}};

namespace ExportFormats {
// Every format in the order the format picker lists them.
inline constexpr std::array<ExportFormat, exportFormatTable.size()> allCases = [] {
    std::array<ExportFormat, exportFormatTable.size()> formats{};
    for (std::size_t i = 0; i < formats.size(); ++i) {
        formats[i] = exportFormatTable[i].format;
    }
    return formats;
}();
} // namespace ExportFormats

// The table's row for `format`; a value outside the enumeration gets the first row.
constexpr const ExportFormatFacts& facts(ExportFormat format) {
    for (const ExportFormatFacts& row : exportFormatTable) {
        if (row.format == format) {
            return row;
        }
    }
    return exportFormatTable.front();
}

constexpr std::string_view rawValue(ExportFormat format) {
    return facts(format).rawValue;
}

// The identity used by pickers: the raw value.
constexpr std::string_view id(ExportFormat format) {
    return rawValue(format);
}

// Accepts exactly the raw values of the table (case-sensitive); anything else gives none.
constexpr std::optional<ExportFormat> exportFormat(std::string_view rawValue) {
    for (const ExportFormatFacts& row : exportFormatTable) {
        if (row.rawValue == rawValue) {
            return row.format;
        }
    }
    return std::nullopt;
}

// The format's name in the interface language ("Dọc 9:16", "Ngang 16:9", "Gốc"
// through L). Any thread.
inline std::string title(ExportFormat format) {
    return facts(format).title();
}

} // namespace zin
