// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/RecordingWatch.h"

#include "i18n/L.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>

namespace zin {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::uint64_t bytesOf(std::int64_t bitsPerSecond, std::uint64_t seconds) {
    return bitsPerSecond > 0 ? std::uint64_t(bitsPerSecond) / 8 * seconds : 0;
}

} // namespace

std::optional<std::uint64_t> freeDiskSpace(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

DiskSpaceNeeds diskSpaceNeeds(std::int64_t bitsPerSecond) {
    // To start: a minute at the average rates, so that a recording is worth starting,
    // plus 64 MiB for what the rates do not count (the encoder overshooting its average
    // on a busy screen, the container, the track files, other programs writing).
    // To go on: ten seconds at the average rates plus 16 MiB. The space is looked at once
    // a second, and even a burst at several times the average rate fits in what is left
    // between two looks, with room for finishing the movie and writing the track.
    return {bytesOf(bitsPerSecond, 60) + 64 * kMiB, bytesOf(bitsPerSecond, 10) + 16 * kMiB};
}

RecordingWatch::RecordingWatch(DispatchQueue& queue, std::filesystem::path folder,
                               std::optional<TrackJournal> journal, FreeSpaceQuery freeSpace,
                               std::uint64_t minimumFree, Hooks hooks)
    : m_queue(queue)
    , m_folder(std::move(folder))
    , m_freeSpace(std::move(freeSpace))
    , m_minimumFree(minimumFree)
    , m_hooks(std::move(hooks))
    , m_journal(std::move(journal)) {
    struct stat info {};
    if (::stat(m_folder.c_str(), &info) == 0) {
        m_folderID = std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino);
    }
}

bool RecordingWatch::folderGone() const {
    if (!m_folderID) {
        return false;
    }
    struct stat info {};
    if (::stat(m_folder.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    return std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino) != *m_folderID;
}

RecordingWatch::~RecordingWatch() {
    stop();
}

void RecordingWatch::start() {
    if (m_timer) {
        return;
    }
    // `this` stays valid: stop() (also from the destructor) cancels the timer, waiting
    // for a look in progress, before any member goes away.
    m_timer = m_queue.scheduleRepeating(std::chrono::steady_clock::now() + 1s, 1s, 100ms,
                                        [this] { look(); });
}

void RecordingWatch::stop() {
    if (!m_timer) {
        return;
    }
    m_timer->cancel();
    m_timer.reset();
    appendSamples();
}

void RecordingWatch::look() {
    appendSamples();
    if (m_halted) {
        return;
    }
    if (folderGone()) {
        // What is written goes into files nobody can reach any more: stop at once.
        m_halted = true;
        m_hooks.halt(L("Thư mục của bản quay đã bị xoá nên bản quay đã dừng."));
        return;
    }
    if (m_hooks.writerFailed && m_hooks.writerFailed()) {
        m_halted = true;
        m_hooks.halt(L("Không ghi được video nữa nên bản quay đã dừng. Phần đã quay vẫn được "
                       "giữ lại."));
        return;
    }
    const std::optional<std::uint64_t> free = m_freeSpace ? m_freeSpace(m_folder) : std::nullopt;
    if (free && *free < m_minimumFree) {
        m_halted = true;
        m_hooks.halt(L("Ổ đĩa sắp đầy nên bản quay đã dừng. Phần đã quay vẫn được giữ lại."));
    }
}

void RecordingWatch::appendSamples() {
    if (!m_journal || !m_hooks.samplesFrom) {
        return;
    }
    const std::vector<CursorSample> samples = m_hooks.samplesFrom(m_journaled);
    if (samples.empty()) {
        return;
    }
    if (!m_journal->append(samples)) {
        // A journal with a hole would recover a wrong track; without one the folder still
        // plays, and a full disk is reported by the looks.
        m_journal.reset();
        return;
    }
    m_journaled += samples.size();
}

} // namespace zin
