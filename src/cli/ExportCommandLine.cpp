/*
 * Turns the arguments of zinplio-export into an ExportCommandLine, or throws std::invalid_argument
 * with the reason. Options both describes the options and registers them with the parser, so
 * parsing and the usage text come from one definition. Parsing starts from the default settings,
 * overwrites those whose option is present, and reads the two operands last, because help and
 * version requests do without them. Ranges come from SettingsTable for the descriptions and the
 * checks alike, so the two agree.
 */
#include "cli/ExportCommandLine.h"

#include "cli/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>

namespace zin {

namespace {

const char* const kProgram = "zinplio-export";

// The formats' raw values as the usage and the messages list them: "a, b or c" or,
// with `separator` "|", "a|b|c".
std::string formatNames(const char* separator) {
    std::string names;
    for (std::size_t i = 0; i < exportFormatTable.size(); ++i) {
        if (i > 0) {
            // A null separator asks for prose: " or " goes before the last name and ", " before
            // the others, so two names give "a or b".
            names += separator != nullptr ? separator
                                          : (i + 1 == exportFormatTable.size() ? " or " : ", ");
        }
        names += exportFormatTable[i].rawValue;
    }
    return names;
}

// The members serve later as keys: parse looks options up through the same objects that were added
// to the parser. A value name makes an option take a value; those without one are plain switches.
struct Options {
    QCommandLineOption format{"format", {}, "FORMAT"};
    QCommandLineOption zoom{"zoom", {}, "Z"};
    QCommandLineOption background{"background", {}, "N"};
    QCommandLineOption noAutoZoom{"no-auto-zoom"};
    QCommandLineOption noCursor{"no-cursor"};
    QCommandLineOption noClicks{"no-clicks"};
    QCommandLineOption noSystemAudio{"no-system-audio"};
    QCommandLineOption noMicAudio{"no-mic-audio"};

    // The option descriptions quote the editor's ranges, so they are made here.
    explicit Options(QCommandLineParser& parser) {
        const NumberSetting<double>& zooms = SettingsTable::zoom;
        const NumberSetting<int> backgrounds = SettingsTable::background.range();
        format.setValueName(QString::fromStdString(formatNames("|")));
        format.setDescription(QStringLiteral("The output format (default %1).")
                                  .arg(QString::fromStdString(
                                      std::string(rawValue(SettingsTable::format.defaultValue)))));
        // The minimum is printed in Qt's general form, the other two with one decimal: a minimum
        // of 1.0 would read "1", a maximum of 3.0 "3.0".
        zoom.setDescription(QStringLiteral("The zoom factor around clicks, %1 to %2 (default %3).")
                                .arg(zooms.min)
                                .arg(zooms.max, 0, 'f', 1)
                                .arg(zooms.defaultValue, 0, 'f', 1));
        background.setDescription(QStringLiteral("The background preset, %1 to %2 (default %3).")
                                      .arg(backgrounds.min)
                                      .arg(backgrounds.max)
                                      .arg(backgrounds.defaultValue));
        noAutoZoom.setDescription(QStringLiteral("Do not zoom in around clicks."));
        noCursor.setDescription(QStringLiteral("Do not draw the smoothed cursor."));
        noClicks.setDescription(QStringLiteral("Do not draw rings at clicks."));
        noSystemAudio.setDescription(QStringLiteral("Leave out the system sound."));
        noMicAudio.setDescription(QStringLiteral("Leave out the microphone."));
        parser.setApplicationDescription(
            QStringLiteral("Exports the recording in FOLDER (video.mov and track.json) to the "
                           "MPEG-4 movie OUT.mp4 with the editor's default settings, changed by "
                           "the options given."));
        parser.addHelpOption();
        parser.addVersionOption();
        // The parser stores copies, so descriptions and value names must be set before this; later
        // changes to the members would not reach the help text.
        parser.addOptions(
            {format, zoom, background, noAutoZoom, noCursor, noClicks, noSystemAudio, noMicAudio});
        parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                     QStringLiteral("The recording folder."));
        parser.addPositionalArgument(QStringLiteral("OUT.mp4"),
                                     QStringLiteral("The movie to write."));
    }
};

// Accepts the text only if the number uses all of it and lies in range. For "1.5x" from_chars
// reads 1.5 and stops at the x, so end falls short and the text is refused. from_chars ignores the
// locale and skips no leading spaces, so "1,5" and " 1.5" are refused too.
double parseZoom(const std::string& text) {
    const NumberSetting<double>& range = SettingsTable::zoom;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !range.contains(value)) {
        throw std::invalid_argument(
            QStringLiteral("--zoom needs a number from %1 to %2, not \"%3\"")
                .arg(range.min)
                .arg(range.max, 0, 'f', 1)
                .arg(QString::fromStdString(text))
                .toStdString());
    }
    return value;
}

// Checks as parseZoom does, but for an integer: "3.5" stops at the point and is refused instead of
// being cut to 3. A number too large for int sets error, so it is refused before the range test.
int parseBackground(const std::string& text) {
    const NumberSetting<int> range = SettingsTable::background.range();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !range.contains(value)) {
        throw std::invalid_argument("--background needs a whole number from " +
                                    std::to_string(range.min) + " to " + std::to_string(range.max) +
                                    ", not \"" + text + "\"");
    }
    return value;
}

} // namespace

ExportCommandLine ExportCommandLine::parse(const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    const Options options(parser);
    CommandLine::parse(parser, kProgram, arguments);

    ExportCommandLine line;
    if (parser.isSet(options.format)) {
        // When an option is repeated, Qt's value() gives the last one, so only that one is
        // checked.
        const std::string raw = parser.value(options.format).toStdString();
        const std::optional<ExportFormat> format = exportFormat(raw);
        if (!format) {
            throw std::invalid_argument("--format must be " + formatNames(nullptr) + ", not \"" +
                                        raw + "\"");
        }
        line.settings.format = *format;
    }
    if (parser.isSet(options.zoom)) {
        line.settings.zoom = parseZoom(parser.value(options.zoom).toStdString());
    }
    if (parser.isSet(options.background)) {
        line.settings.background = parseBackground(parser.value(options.background).toStdString());
    }
    // These switches can only clear a setting; when one is absent, the default from ExportSettings
    // stays.
    const auto turnOff = [&parser](const QCommandLineOption& option, bool& setting) {
        if (parser.isSet(option)) {
            setting = false;
        }
    };
    turnOff(options.noAutoZoom, line.settings.autoZoom);
    turnOff(options.noCursor, line.settings.showCursor);
    turnOff(options.noClicks, line.settings.showClicks);
    turnOff(options.noSystemAudio, line.settings.systemAudio);
    turnOff(options.noMicAudio, line.settings.micAudio);

    line.help = CommandLine::wantsHelp(parser);
    line.version = parser.isSet(QStringLiteral("version"));
    // The option values have been checked by now, so a bad --zoom is refused even next to --help;
    // only the operands are waived.
    if (line.help || line.version) {
        return line;
    }
    const std::vector<std::string> operands = CommandLine::operands(parser, arguments);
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
    QCommandLineParser parser;
    // Built for its constructor's effect: it fills the parser whose help text is returned below.
    const Options options(parser);
    return CommandLine::usage(parser, "usage: zinplio-export FOLDER OUT.mp4 [options]");
}

} // namespace zin
