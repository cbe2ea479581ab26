// SPDX-License-Identifier: GPL-3.0-or-later
// zinplio-export: exports a recording folder the way the editor does, without a
// display, with the folder's edits (edits.json) unless --no-edits. Exit status 0 on
// success (also for --help and --version, and when edits.json cannot be used: the
// reason goes to stderr and the whole recording is exported), 1 when loading or
// exporting fails (the error's message on stderr; no partial movie is left behind), 2
// for bad arguments ("zinplio-export: " and why, then the usage, on stderr), also a
// --trim that ends after the recording.
#include "base/HomeFolder.h"
#include "base/ProcessMemory.h"
#include "cli/CommandLine.h"
#include "cli/ExportCommandLine.h"
#include "cli/ExportProgressView.h"
#include "recording/PlioError.h"
#include "recording/PlioRecording.h"
#include "recording/RecordingEdits.h"
#include "render/ExportDestination.h"
#include "render/PlioExport.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    // Before Qt and any thread: the settings and the recordings go under the real home.
    zin::settleHomeVariable();
    zin::keepLargeBlocksMapped(); // a long recording or export must not grow with time
    zin::declineHugePages();
    // The language store behind the error texts reads the user's settings through Qt.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ZinPlio");

    std::vector<std::string> arguments(argv + 1, argv + argc);
    zin::ExportCommandLine line;
    try {
        line = zin::ExportCommandLine::parse(arguments);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "zinplio-export: %s\n%s", error.what(),
                     zin::ExportCommandLine::usage().c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(zin::ExportCommandLine::usage().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::fputs(zin::CommandLine::versionLine("zinplio-export").c_str(), stdout);
        return 0;
    }

    // Ctrl+C or a kill ends the tool as usual, without leaving the working file behind.
    zin::ExportDestination::removeWorkingFilesOnTermination();

    const auto style = ::isatty(STDOUT_FILENO) ? zin::ExportProgressView::Style::bar
                                               : zin::ExportProgressView::Style::lines;
    std::optional<zin::ExportProgressView> view;
    try {
        zin::PlioRecording recording = zin::PlioRecording::load(line.folder);
        try {
            line.checkTrim(recording.duration);
        } catch (const std::invalid_argument& error) {
            std::fprintf(stderr, "zinplio-export: %s\n%s", error.what(),
                         zin::ExportCommandLine::usage().c_str());
            return 2;
        }
        zin::RecordingEdits edits;
        if (line.useEdits) {
            zin::LoadedEdits loaded =
                zin::loadRecordingEdits(line.folder, zin::editLimits(recording.duration));
            if (!loaded.problem.empty()) {
                std::fprintf(stderr, "%s\n", loaded.problem.c_str());
            }
            edits = std::move(loaded.edits);
        }
        if (line.trim) {
            edits.trim = line.trim;
        }
        const double seconds =
            edits.trim ? edits.trim->end - edits.trim->start : recording.duration;
        view.emplace(stdout, style, zin::PlioExport::frameCount(seconds));
        zin::PlioExport::exportMovie(std::move(recording), line.settings, edits, line.output,
                                     [&](double fraction) { view->update(fraction); });
        view->finish();
    } catch (const std::exception& error) {
        if (view) {
            view->finish();
        }
        std::fprintf(stderr, "%s\n", zin::userMessage(error).c_str());
        return 1;
    }
    return 0;
}
