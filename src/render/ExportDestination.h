// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

namespace zin {

// Where an export writes its movie until the movie is complete: a hidden file next to
// the destination (same folder, so the final rename is atomic and never copies).
// The destination is touched only by `commit`, which replaces it with the finished
// movie; a destination whose export fails keeps whatever was there.
//
// The working file has a lock file beside it, flocked for as long as the export lives:
// each new export into a folder first removes the working files (and lock files) of
// exports that died there (SIGKILL, a crash), whose lock no process holds, and never
// those of a live export.
//
// A destination that is a symbolic link is written where the link points: the link
// stays a link and the file it names gets the movie.
//
// One owner thread.
class ExportDestination {
public:
    // Checks that a movie can be put at `destination` and picks a name in its folder
    // that is free now, after removing dead exports' working files there; creates only
    // the working file's lock file. Throws PlioError (localized, naming the file)
    // when the destination ends in "/", is a folder, or exists and is not a regular file
    // (a device, a FIFO, a socket: only a regular file is ever replaced), or when its
    // name is longer than its folder allows; MediaError when the folder does not exist.
    explicit ExportDestination(std::filesystem::path destination);
    // Removes the working file unless it was committed, and its lock file. Never throws.
    ~ExportDestination();
    ExportDestination(const ExportDestination&) = delete;
    ExportDestination& operator=(const ExportDestination&) = delete;

    // The file that gets the movie: the destination, or the file a link there names.
    const std::filesystem::path& destination() const { return m_destination; }
    // The file the writer writes to.
    const std::filesystem::path& workingFile() const { return m_working; }

    // Renames the working file onto the destination, replacing a file there.
    // Throws std::filesystem::filesystem_error; the working file is then removed by
    // the destructor as usual.
    void commit();

    // Makes SIGINT and SIGTERM remove the working files (and their lock files) of live
    // destinations before the process ends as the signal's default would. For
    // command-line tools, whose only answer to these signals is to end; call once, from
    // main, before exporting.
    static void removeWorkingFilesOnTermination();

private:
    std::filesystem::path m_destination;
    std::filesystem::path m_working;
    int m_slot = -1;   // this working file's place in the list the signal handler reads
    int m_lockFd = -1; // the working file's lock file, flocked; -1: none could be made
    bool m_committed = false;
};

} // namespace zin
