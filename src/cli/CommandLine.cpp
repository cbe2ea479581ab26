// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include "base/AppInfo.h"
#include "base/Log.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

namespace zin::CommandLine {

namespace {

const QString kVerbose = QStringLiteral("verbose");

// Adds --verbose to a parser that parse() or usage() is given (once each: Qt warns of
// an option added twice).
void addVerbose(QCommandLineParser& parser) {
    parser.addOption(QCommandLineOption(
        kVerbose, QStringLiteral("Log what a bug report needs (the capture backend, the picture "
                                 "format, dropped frames, the export's settings and timing).")));
}

} // namespace

void parse(QCommandLineParser& parser, const char* program,
           const std::vector<std::string>& arguments) {
    QStringList list{QString::fromUtf8(program)};
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    addVerbose(parser);
    if (parser.parse(list)) {
        if (parser.isSet(kVerbose)) {
            Log::setVerbose();
        }
        return;
    }
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.front();
        throw std::invalid_argument(std::string("unknown argument: ") +
                                    (name.size() == 1 ? "-" : "--") + name.toStdString());
    }
    // Qt's own sentence ("Missing value after '--zoom'."), worded like ours.
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    throw std::invalid_argument(text.toStdString());
}

std::vector<std::string> operands(const QCommandLineParser& parser,
                                  const std::vector<std::string>& arguments) {
    // They come in the order given; each is the next argument that reads as it.
    std::vector<std::string> result;
    auto next = arguments.begin();
    for (const QString& operand : parser.positionalArguments()) {
        // Both sides are compared as Qt's text, but the caller's own bytes are returned. The
        // search resumes after the last match, so a name given twice matches two separate
        // arguments.
        next = std::find_if(next, arguments.end(), [&operand](const std::string& argument) {
            return QString::fromStdString(argument) == operand;
        });
        if (next == arguments.end()) {
            result.push_back(operand.toStdString());
            continue;
        }
        result.push_back(*next++);
    }
    return result;
}

bool wantsHelp(const QCommandLineParser& parser) {
    const QStringList given = parser.optionNames();
    return given.contains(QStringLiteral("h")) || given.contains(QStringLiteral("help")) ||
           given.contains(QStringLiteral("help-all"));
}

std::string usage(QCommandLineParser& parser, const std::string& synopsis) {
    // Qt's first line is its own "Usage: PROGRAM [options] OPERANDS"; ours replaces it.
    addVerbose(parser);
    const std::string help = parser.helpText().toStdString();
    const std::size_t firstLineEnd = help.find('\n');
    return synopsis + (firstLineEnd == std::string::npos ? "\n" : help.substr(firstLineEnd));
}

std::string versionLine(const char* program) {
    return std::string(program) + " " + AppInfo::version() + "\n";
}

} // namespace zin::CommandLine
