#include "cli/ExportCommandLine.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace zin {

namespace {

double parseZoom(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0) {
        throw std::invalid_argument("--zoom needs a positive number, not \"" + text + "\"");
    }
    return value;
}

int parseBackground(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument("--background needs a whole number, not \"" + text + "\"");
    }
    return value;
}

} // namespace

ExportCommandLine ExportCommandLine::parse(const std::vector<std::string>& arguments) {
    ExportCommandLine line;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) {
                throw std::invalid_argument(argument + " needs a value");
            }
            return arguments[++i];
        };
        if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--format") {
            const std::string& raw = value();
            const std::optional<ExportFormat> format = exportFormat(raw);
            if (!format) {
                throw std::invalid_argument("--format must be vertical, horizontal or original, "
                                            "not \"" +
                                            raw + "\"");
            }
            line.settings.format = *format;
        } else if (argument == "--zoom") {
            line.settings.zoom = parseZoom(value());
        } else if (argument == "--background") {
            line.settings.background = parseBackground(value());
        } else if (argument == "--no-auto-zoom") {
            line.settings.autoZoom = false;
        } else if (argument == "--no-cursor") {
            line.settings.showCursor = false;
        } else if (argument == "--no-clicks") {
            line.settings.showClicks = false;
        } else if (argument == "--no-system-audio") {
            line.settings.systemAudio = false;
        } else if (argument == "--no-mic-audio") {
            line.settings.micAudio = false;
        } else if (argument == "--") {
            operands.insert(operands.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            arguments.end());
            break;
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw std::invalid_argument("unknown option " + argument);
        } else {
            operands.push_back(argument);
        }
    }
    if (line.help) {
        return line;
    }
    if (operands.size() != 2) {
        throw std::invalid_argument(operands.size() < 2
                                        ? "a recording folder and an output file are needed"
                                        : "too many arguments");
    }
    line.folder = operands[0];
    line.output = operands[1];
    return line;
}

std::string ExportCommandLine::usage() {
    return "usage: zinplio-export FOLDER OUT.mp4 [--format vertical|horizontal|original]\n"
           "                      [--zoom Z] [--no-auto-zoom] [--no-cursor] [--no-clicks]\n"
           "                      [--background N] [--no-system-audio] [--no-mic-audio]\n"
           "Exports the recording in FOLDER (video.mov and track.json) to the MPEG-4 movie\n"
           "OUT.mp4 with the editor's default settings, changed by the options given.\n";
}

} // namespace zin
