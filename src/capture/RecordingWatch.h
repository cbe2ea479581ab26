// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/DispatchQueue.h"
#include "recording/Track.h"
#include "recording/TrackJournal.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zin {

// Bytes an unprivileged process may still write on the file system holding `path`, or
// none when that cannot be asked. Any thread.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// statvfs(path): the blocks available to non-root users times the fragment size.
std::optional<std::uint64_t> freeDiskSpace(const std::filesystem::path& path);

// The free space a recording writing `bitsPerSecond` (video and sound together, at their
// average rates) needs, in bytes.
struct DiskSpaceNeeds {
    std::uint64_t toStart = 0;    // a recording is refused with less
    std::uint64_t toContinue = 0; // a running recording stops with less
};
DiskSpaceNeeds diskSpaceNeeds(std::int64_t bitsPerSecond);

// Looks after a running recording once a second, on the queue it is given:
//  - appends the cursor samples taken since the last look to the folder's track journal
//    (TrackJournal), so a process that dies loses at most about a second of them;
//  - stops the recording (`halt`) when the folder is gone (deleted, or replaced by
//    another of its name), when the free space of the folder's file system drops below
//    `minimumFree`, or when the movie writer has failed, each with a user-facing text. `halt` is
//    called at most once; the journal is still kept up after it.
// A journal that stops taking samples leaves the rest working.
//
// Owned by the screen recorder, one per recording. Threads: start() and stop() from the
// owner's thread; the hooks are called on the queue, never at the same time.
class RecordingWatch {
public:
    struct Hooks {
        // The cursor samples taken so far, from index `first` on.
        std::function<std::vector<CursorSample>(std::size_t first)> samplesFrom;
        // Whether the movie writer has failed.
        std::function<bool()> writerFailed;
        // Ends the writing of the recording with `message` (PlioError text) as the reason.
        std::function<void(const std::string& message)> halt;
    };

    // Keeps up `journal` (folder / track.journal, created by the owner; none: no
    // samples are kept). Nothing runs yet.
    RecordingWatch(DispatchQueue& queue, std::filesystem::path folder,
                   std::optional<TrackJournal> journal, FreeSpaceQuery freeSpace,
                   std::uint64_t minimumFree, Hooks hooks);
    // stop().
    ~RecordingWatch();

    RecordingWatch(const RecordingWatch&) = delete;
    RecordingWatch& operator=(const RecordingWatch&) = delete;

    // The first look comes a second from now.
    void start();
    // Ends the looks (waiting for one in progress) and appends the samples not yet in the
    // journal. Idempotent. Not from a hook.
    void stop();

private:
    void look();
    void appendSamples();
    // Whether m_folder is no longer the folder it was at construction.
    bool folderGone() const;

    DispatchQueue& m_queue;
    const std::filesystem::path m_folder;
    const FreeSpaceQuery m_freeSpace;
    const std::uint64_t m_minimumFree;
    const Hooks m_hooks;
    // The folder's identity at construction (st_dev, st_ino); none when it could not be
    // looked at.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> m_folderID;
    // Touched on the queue while the timer runs, by stop() after it.
    std::optional<TrackJournal> m_journal;
    std::size_t m_journaled = 0;
    bool m_halted = false;
    std::shared_ptr<DispatchTimer> m_timer; // the owner's thread only
};

} // namespace zin
