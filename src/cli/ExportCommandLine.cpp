// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ExportCommandLine.h"

#include "cli/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zin {

namespace {

// Turns zinplio-export's arguments into an ExportCommandLine and refuses bad ones with
// std::invalid_argument. Options declares everything to a Qt parser, CommandLine::parse splits the
// arguments, and the small parse functions check the values before they reach the settings. The
// ranges come from SettingsTable for both the help text and the checks, so the two agree. A trim's
// end is compared with the recording's length in a separate step, checkTrim, since that length is
// not known while parsing.
const char* const kProgram = "zinplio-export";

// The formats' raw values as the usage and the messages list them: "a, b or c" or,
// with `separator` "|", "a|b|c".
std::string formatNames(const char* separator) {
    std::string names;
    // The separator goes before each name but the first. With three formats and no separator, i =
    // 1 adds ", " and i = 2, the last, adds " or ".
    for (std::size_t i = 0; i < exportFormatTable.size(); ++i) {
        if (i > 0) {
            names += separator != nullptr ? separator
                                          : (i + 1 == exportFormatTable.size() ? " or " : ", ");
        }
        names += exportFormatTable[i].rawValue;
    }
    return names;
}

// The options as objects, so that parse() asks the parser for a value by member instead of
// repeating the name. A third initializer (the value's name) makes an option take a value; those
// without one are plain switches.
struct Options {
    QCommandLineOption format{"format", {}, "FORMAT"};
    QCommandLineOption zoom{"zoom", {}, "Z"};
    QCommandLineOption background{"background", {}, "N"};
    QCommandLineOption noAutoZoom{"no-auto-zoom"};
    QCommandLineOption noCursor{"no-cursor"};
    QCommandLineOption noClicks{"no-clicks"};
    QCommandLineOption noSystemAudio{"no-system-audio"};
    QCommandLineOption noMicAudio{"no-mic-audio"};
    QCommandLineOption trim{"trim", {}, "START:END"};
    QCommandLineOption noEdits{"no-edits"};

    // The option descriptions quote the editor's ranges, so they are made here.
    explicit Options(QCommandLineParser& parser) {
        const NumberSetting<double>& zooms = SettingsTable::zoom;
        const NumberSetting<int> backgrounds = SettingsTable::background.range();
        // Replaces the placeholder FORMAT, so the help lists the accepted names themselves.
        format.setValueName(QString::fromStdString(formatNames("|")));
        format.setDescription(QStringLiteral("The output format (default %1).")
                                  .arg(QString::fromStdString(
                                      std::string(rawValue(SettingsTable::format.defaultValue)))));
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
        trim.setDescription(QStringLiteral("Export only the recording from START to END seconds, "
                                           "instead of the trim in edits.json."));
        noEdits.setDescription(
            QStringLiteral("Leave out the trim and the hand-set zooms of edits.json."));
        parser.setApplicationDescription(QStringLiteral(
            "Exports the recording in FOLDER (video.mov and track.json, trimmed and zoomed as "
            "its edits.json says when it has one) to the MPEG-4 movie OUT.mp4 with the editor's "
            "default settings, changed by the options given."));
        parser.addHelpOption();
        parser.addVersionOption();
        // The parser keeps copies of the options, so names and descriptions must be complete
        // before this call; a later change to a member would not show in the help.
        parser.addOptions({format, zoom, background, noAutoZoom, noCursor, noClicks, noSystemAudio,
                           noMicAudio, trim, noEdits});
        // Positional arguments are declared for the help text only. Qt does not enforce their
        // number, which is why parse() counts them.
        parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                     QStringLiteral("The recording folder."));
        parser.addPositionalArgument(QStringLiteral("OUT.mp4"),
                                     QStringLiteral("The movie to write."));
    }
};

double parseZoom(const std::string& text) {
    const NumberSetting<double>& range = SettingsTable::zoom;
    double value = 0;
    // from_chars ignores the locale, so the decimal separator is a point everywhere. It stops at
    // the first character it cannot use: "1.5x" leaves `end` before the x and is refused, as is a
    // leading space or plus sign.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !range.contains(value)) {
        // The user's text is filled in last, so a "%1" inside it is not taken for a placeholder.
        throw std::invalid_argument(
            QStringLiteral("--zoom needs a number from %1 to %2, not \"%3\"")
                .arg(range.min)
                .arg(range.max, 0, 'f', 1)
                .arg(QString::fromStdString(text))
                .toStdString());
    }
    return value;
}

int parseBackground(const std::string& text) {
    const NumberSetting<int> range = SettingsTable::background.range();
    int value = 0;
    // Reading into an int stops at a decimal point, so "2.5" is refused rather than cut to 2; a
    // number too large for int comes back as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !range.contains(value)) {
        throw std::invalid_argument("--background needs a whole number from " +
                                    std::to_string(range.min) + " to " + std::to_string(range.max) +
                                    ", not \"" + text + "\"");
    }
    return value;
}

// A number of seconds: digits with an optional fraction, nothing else (no sign, no
// exponent, no "inf").
std::optional<double> parseSeconds(std::string_view text) {
    // The character check keeps out signs, exponents and "inf" before from_chars sees them. What
    // it lets through can still fail below: "." holds no number, and "1.2.3" stops at the second
    // point.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Splits at the first colon: "2:5.5" gives 2 and 5.5. In "1:2:3" the second part is "2:3", which
// parseSeconds refuses for its colon. Both sides are required, so ":5" fails too.
Trim parseTrim(const std::string& text) {
    const std::size_t colon = text.find(':');
    std::optional<double> start;
    std::optional<double> end;
    if (colon != std::string::npos) {
        start = parseSeconds(std::string_view(text).substr(0, colon));
        end = parseSeconds(std::string_view(text).substr(colon + 1));
    }
    // A missing colon, an unreadable number and an empty or reversed range such as "5:5" share one
    // message. The trim returned has start below end.
    if (!start || !end || !(*start < *end)) {
        throw std::invalid_argument("--trim needs START:END, seconds from the recording's start "
                                    "with START before END, not \"" +
                                    text + "\"");
    }
    return Trim{*start, *end};
}

// `seconds` as the messages write it: up to three decimals, no trailing zeros.
std::string secondsText(double seconds) {
    // Three decimals are written first, so there is a point to stop at: 12.5 becomes "12.500" and
    // then "12.5", while 10 becomes "10.000" and then "10", keeping its own zero.
    return QString::number(seconds, 'f', 3).remove(QRegularExpression("\\.?0+$")).toStdString();
}

} // namespace

ExportCommandLine ExportCommandLine::parse(const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    // Must come before CommandLine::parse, which recognises only options already added to the
    // parser.
    const Options options(parser);
    CommandLine::parse(parser, kProgram, arguments);

    ExportCommandLine line;
    // An option that was not given leaves the setting at its default. When one is repeated, Qt's
    // value() returns the last.
    if (parser.isSet(options.format)) {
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
    // The switches only ever turn something off; there is no option that turns it back on.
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
    turnOff(options.noEdits, line.useEdits);
    // Read independently of --no-edits: with both given, `trim` is set and `useEdits` is false.
    if (parser.isSet(options.trim)) {
        line.trim = parseTrim(parser.value(options.trim).toStdString());
    }

    line.help = CommandLine::wantsHelp(parser);
    line.version = parser.isSet(QStringLiteral("version"));
    // Help and version need no operands, so this returns before they are counted, with `folder`
    // and `output` not filled in. The option values above have been checked by then, so a bad
    // --zoom is refused even beside --help.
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

// For the caller to run once the recording's length is known. Only the end needs comparing, since
// parseTrim made sure the start lies before it.
void ExportCommandLine::checkTrim(double durationSeconds) const {
    // An end equal to the duration passes: with 12.5 s, "2:12.5" is fine and "2:12.6" throws.
    // Written as a negated <= so that a duration that is not a number is refused as well.
    if (trim && !(trim->end <= durationSeconds)) {
        throw std::invalid_argument("--trim ends at " + secondsText(trim->end) +
                                    " s, after the end of the recording at " +
                                    secondsText(durationSeconds) + " s");
    }
}

// Builds a fresh parser because CommandLine::usage adds --verbose itself. `options` is not read
// again here; constructing it is what fills the parser.
std::string ExportCommandLine::usage() {
    QCommandLineParser parser;
    const Options options(parser);
    return CommandLine::usage(parser, "usage: zinplio-export FOLDER OUT.mp4 [options]");
}

} // namespace zin
