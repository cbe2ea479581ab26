#pragma once

#include "camera/ExportSettings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zin {

// What `zinplio-export FOLDER OUT.mp4 [options]` asks for: ExportSettings() changed
// only by the options given.
struct ExportCommandLine {
    std::filesystem::path folder{};
    std::filesystem::path output{};
    ExportSettings settings{};
    bool help = false;    // --help / -h: print the usage and do nothing else
    bool version = false; // --version / -v: print the version and do nothing else

    bool operator==(const ExportCommandLine&) const = default;

    // Parses the arguments after the program name. Throws std::invalid_argument naming
    // the offending argument: an unknown option, a missing or bad value (a zoom or a
    // background outside the editor's ranges in SettingsTable is refused, not
    // clamped), a missing or extra operand. With --help or --version the operands are
    // not needed.
    static ExportCommandLine parse(const std::vector<std::string>& arguments);

    // The usage text, starting "usage: zinplio-export FOLDER OUT.mp4" and ending in a
    // newline. Needs the QCoreApplication.
    static std::string usage();
};

} // namespace zin
