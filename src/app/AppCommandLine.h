// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace zin::AppCommandLine {

// What one launch of `zinplio` was asked for by its arguments.
enum class Request {
    run,             // start the application (or bring the running copy forward)
    help,            // print the usage and leave
    version,         // print the version and leave
    toggleRecording, // ask the running copy to do what Control-Alt-R does, and leave
    invalid,         // an unknown option or a stray operand: print why and leave
};

struct Parsed {
    Request request = Request::run;
    // The usage, the version line or the reason it is invalid, ending in a newline.
    QString text;
    // --verbose: every zinplio logging category's debug and info messages on.
    bool verbose = false;
};

// Reads `arguments` (the program's name first). Qt's own window-system options
// (-platform, -display, …) are accepted and left to the application.
Parsed parse(const QStringList& arguments);

// Handles the requests that end the process before the application starts: prints
// to `out` or `err` and returns the exit status (0 when done, 1 when --toggle-recording
// finds no copy to ask, 2 for invalid arguments); none for Request::run. Never
// touches the copy running under `busName` except for --toggle-recording, which
// needs a QCoreApplication (made here when there is none). --verbose turns the
// logging categories on here (Log::setVerbose), before anything logs.
std::optional<int> runBeforeLaunch(int argc, char** argv, const QString& busName,
                                   std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace zin::AppCommandLine
