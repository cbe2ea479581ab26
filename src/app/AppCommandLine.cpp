// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppCommandLine.h"

#include "app/SingleInstance.h"
#include "base/AppInfo.h"
#include "base/Log.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <memory>

namespace zin::AppCommandLine {

namespace {

// Options QGuiApplication takes itself; they reach us too and must not be refused.
struct PlatformOption {
    const char* name;
    // Tells the parser whether the next argument belongs to the option. If "display" were false
    // here, the ":0" in `-display :0` would be left as a positional argument and parse() would
    // refuse the launch.
    bool takesValue;
};
constexpr PlatformOption platformOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"display", true},         {"geometry", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"style", true},
    {"stylesheet", true},      {"session", true},
    {"reverse", false},        {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},
};

// Written out rather than Qt's generated text, which names the executable through the
// application object that may not exist yet.
const char* usage = "Usage: zinplio [option]\n"
                    "Records the screen from the system tray.\n"
                    "\n"
                    "Options:\n"
                    "  --toggle-recording  Ask the running ZinPlio to start a recording of the\n"
                    "                      whole screen, cancel its countdown or stop its\n"
                    "                      recording, as Control-Alt-R does, then leave.\n"
                    "  --verbose           Log what a bug report needs (the capture backend,\n"
                    "                      the negotiated picture format, dropped frames) to\n"
                    "                      the terminal and the log file.\n"
                    "  -h, --help          Show this help and leave.\n"
                    "  -v, --version       Show the version and leave.\n";

// Writes in the terminal's local encoding. The temporary byte array lives until the end of the
// fputs statement, so the pointer passed stays valid for the call.
void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

// The order of the checks decides which request wins. An unknown option fails first, so `--help
// --bogus` is invalid. Help and version come before the check for stray operands, so `--help
// extra` still shows the usage, while `extra` alone is invalid.
Parsed parse(const QStringList& arguments) {
    QCommandLineParser parser;
    // Lets Qt's single-dash spelling work: `-platform` is read as one long option, not as the
    // letters p, l, a and so on. It also means that `-hv` is looked up as an option named "hv" and
    // refused, while `-h` and `-v` still match.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and leave."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and leave."));
    const QCommandLineOption toggle(QStringLiteral("toggle-recording"),
                                    QStringLiteral("Start or stop a recording."));
    parser.addOption(help);
    parser.addOption(version);
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Log what a bug report needs."));
    parser.addOption(toggle);
    parser.addOption(verbose);
    for (const PlatformOption& option : platformOptions) {
        QCommandLineOption platform(QString::fromLatin1(option.name));
        if (option.takesValue) {
            // A non-empty value name is what makes QCommandLineParser expect a value. Without one
            // the option is a plain switch.
            platform.setValueName(QStringLiteral("value"));
        }
        platform.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(platform);
    }
    // parse() reports failure through its result, where process() would print and exit by itself
    // and needs an application object.
    if (!parser.parse(arguments)) {
        return {Request::invalid,
                QStringLiteral("zinplio: %1\nTry 'zinplio --help'.\n").arg(parser.errorText())};
    }
    if (parser.isSet(help)) {
        return {Request::help, QString::fromUtf8(usage)};
    }
    if (parser.isSet(version)) {
        return {Request::version,
                QStringLiteral("zinplio %1\n").arg(QString::fromStdString(AppInfo::version()))};
    }
    if (!parser.positionalArguments().isEmpty()) {
        return {Request::invalid,
                QStringLiteral("zinplio: unexpected argument '%1'\nTry 'zinplio --help'.\n")
                    .arg(parser.positionalArguments().front())};
    }
    // Only the two results below carry the flag. Help, version and invalid keep the default false,
    // so `--verbose --help` leaves logging as it was.
    const bool verboseSet = parser.isSet(verbose);
    if (parser.isSet(toggle)) {
        return {Request::toggleRecording, {}, verboseSet};
    }
    return {Request::run, {}, verboseSet};
}

std::optional<int> runBeforeLaunch(int argc, char** argv, const QString& busName, std::FILE* out,
                                   std::FILE* err) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // Copied before a QCoreApplication can exist here, since its constructor may remove
        // arguments it recognises from argv.
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const Parsed parsed = parse(arguments);
    if (parsed.verbose) {
        // Done ahead of the switch so that a toggle request is logged verbosely too, not just a
        // full launch.
        Log::setVerbose();
    }
    switch (parsed.request) {
    case Request::run:
        // No status means that the caller should go on and launch, which differs from 0, a
        // finished request.
        return std::nullopt;
    case Request::help:
    case Request::version:
        print(out, parsed.text);
        return 0;
    case Request::invalid:
        print(err, parsed.text);
        return 2;
    case Request::toggleRecording:
        break;
    }
    // The bus needs an application object; a plain one, so no display is needed.
    std::unique_ptr<QCoreApplication> core;
    // Qt allows one application object at a time, so an existing one is reused. The pointer is
    // declared outside this block to keep the new object alive through the call below. That object
    // refers to argc, a parameter that outlives it.
    if (QCoreApplication::instance() == nullptr) {
        core = std::make_unique<QCoreApplication>(argc, argv);
    }
    // A returned string is the reason for failure and an empty optional means success. The reason
    // is wrapped as "zinplio: reason." so it should not bring its own full stop.
    if (const std::optional<QString> failure = SingleInstance::toggleRecording(busName)) {
        print(err, QStringLiteral("zinplio: %1.\n").arg(*failure));
        return 1;
    }
    return 0;
}

} // namespace zin::AppCommandLine
