// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/FileLock.h"
#include "recording/Track.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zin {

// The cursor track of a recording in progress, kept in the folder as `track.journal`
// so that a process that dies mid-recording loses at most the last second of samples.
// Removed once track.json is written.
//
// An append-only text file in UTF-8 with '\n' line ends:
//   zinplio-track-journal 1          format name and version
//   size <width> <height>            pixel size of the movie's video frames
//   audio[ <kind>...]                the movie's audio track kinds in track order, none empty
//   s <t> <x> <y> <0|1>              one line per cursor sample, in the order taken
// Numbers are written in their shortest form that reads back to the same double, so a
// recovered track equals the one the recorder would have written.
//
// The recorder holds an advisory lock (flock) on the journal from its creation, before
// the folder holds a movie, until track.json is written: a folder whose journal is
// locked is being recorded, and nothing else may finish or remove it. The kernel drops
// the lock of a process that dies, so a stale lock is no lock.

// The lock on a track journal (FileLock::tryTake on it, or TrackJournal::holdLock).
using JournalLock = FileLock;

class TrackJournal {
public:
    // What a journal read back holds: the track without a duration (the writer of the
    // journal never learnt it).
    struct Contents {
        int width = 0;
        int height = 0;
        std::vector<std::string> audio;
        std::vector<CursorSample> samples;
    };

    // Creates `file` (which must not exist yet) with 0666 & ~umask, takes its lock and
    // writes the header, handed to the kernel before it returns. Throws
    // std::filesystem::filesystem_error.
    static TrackJournal create(const std::filesystem::path& file, int width, int height,
                               const std::vector<std::string>& audio);

    // The journal's lock, held for as long as the returned object or the journal lives,
    // so that it outlasts a journal closed early (one that stopped taking samples).
    // Throws std::filesystem::filesystem_error (no descriptor left).
    JournalLock holdLock() const;

    TrackJournal(TrackJournal&&) noexcept = default;
    TrackJournal& operator=(TrackJournal&&) noexcept = default;
    ~TrackJournal();

    // Appends `samples` and hands them to the kernel (no fsync: what is handed over
    // survives the process being killed, which is what the journal is for). False when
    // the file could not take them all (disk full); the journal then holds a prefix,
    // possibly ending in a torn line. One thread at a time.
    bool append(std::span<const CursorSample> samples);

    // Reads a journal. Lines after the last '\n' (a torn write) are ignored, and so is
    // everything from the first sample line that does not read as one, or whose time is
    // before the one before. Throws std::filesystem::filesystem_error when the file
    // cannot be read (also when it is not a regular file: a FIFO does not block), and
    // FileTooLargeError when it is larger than any real recording's, before anything is
    // read; TrackDecodeError when the header is not a journal's.
    static Contents read(const std::filesystem::path& file);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    TrackJournal(std::unique_ptr<std::FILE, FileCloser> file)
        : m_file(std::move(file)) {}

    std::unique_ptr<std::FILE, FileCloser> m_file;
};

} // namespace zin
