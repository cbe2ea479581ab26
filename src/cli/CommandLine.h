// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

class QCommandLineParser;

// What zinplio-export and zinplio-record share around QCommandLineParser: the same
// wording of refusals, the usage text and the version line.
namespace zin::CommandLine {

// Parses `arguments` (those after the program's name) with the options already added
// to `parser` and --verbose, which every program takes: when given, every zinplio
// logging category's debug and info messages go to the terminal (Log::setVerbose). Throws
// std::invalid_argument for an unknown option ("unknown argument:
// --name") or an option missing its value; checking the values is the caller's.
void parse(QCommandLineParser& parser, const char* program,
           const std::vector<std::string>& arguments);

// The parser's positional arguments as they were given: Qt's text of a name that is
// not valid UTF-8 would no longer name the same file.
std::vector<std::string> operands(const QCommandLineParser& parser,
                                  const std::vector<std::string>& arguments);

// Whether --help, -h or --help-all was given.
bool wantsHelp(const QCommandLineParser& parser);

// `synopsis` ("usage: PROGRAM OPERANDS [options]") followed by the parser's
// description and its lists of options (with --verbose) and operands, ending in a
// newline. Needs the QCoreApplication. A parser goes to parse() or to usage(), not both.
std::string usage(QCommandLineParser& parser, const std::string& synopsis);

// "PROGRAM VERSION\n" with the application's version (AppInfo::version()).
std::string versionLine(const char* program);

} // namespace zin::CommandLine
