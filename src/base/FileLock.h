// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

namespace zin {

// An exclusive advisory lock (flock) on an existing regular file, held through an open
// descriptor of it; released when the object goes, or when the process dies (the kernel
// drops the lock of a dead process, so a stale lock is no lock). Move-only. Any thread.
class FileLock {
public:
    enum class Links { follow, refuse };

    // Takes the lock on `file` without waiting. None when it is held through another
    // open file (a live writer, in this process or another). Throws
    // std::filesystem::filesystem_error when the file cannot be opened (ENOENT: there is
    // none; ELOOP: a link, with Links::refuse) or is not a regular file (EINVAL); the
    // open never blocks, so a FIFO in the file's place cannot hang it.
    static std::optional<FileLock> tryTake(const std::filesystem::path& file,
                                           Links links = Links::follow);
    // The lock already held through `fd`, which the object then owns (closes).
    static FileLock adopt(int fd) { return FileLock(fd); }

    FileLock(FileLock&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd)
        : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace zin
