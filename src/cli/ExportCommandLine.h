// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/ExportSettings.h"
#include "recording/RecordingEdits.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zin {

// What `zinplio-export FOLDER OUT.mp4 [options]` asks for: ExportSettings() changed
// only by the options given, with the folder's edits unless told otherwise.
struct ExportCommandLine {
    std::filesystem::path folder{};
    std::filesystem::path output{};
    ExportSettings settings{};
    bool useEdits = true;       // false with --no-edits: the folder's edits.json is left out
    std::optional<Trim> trim{}; // --trim START:END: the part to export, instead of edits.json's
    bool help = false;          // --help / -h: print the usage and do nothing else
    bool version = false;       // --version / -v: print the version and do nothing else

    bool operator==(const ExportCommandLine&) const = default;

    // Parses the arguments after the program name. Throws std::invalid_argument naming
    // the offending argument: an unknown option, a missing or bad value (a zoom or a
    // background outside the editor's ranges in SettingsTable is refused, not
    // clamped; a trim that is not two numbers of seconds with 0 <= START < END), a
    // missing or extra operand. With --help or --version the operands are not needed.
    static ExportCommandLine parse(const std::vector<std::string>& arguments);

    // Refuses a --trim that ends after a recording lasting `durationSeconds`: throws
    // std::invalid_argument saying so, as parse() does for a bad value.
    void checkTrim(double durationSeconds) const;

    // The usage text, starting "usage: zinplio-export FOLDER OUT.mp4" and ending in a
    // newline. Needs the QCoreApplication.
    static std::string usage();
};

} // namespace zin
