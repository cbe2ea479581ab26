// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zin {

namespace fs = std::filesystem;

namespace {

// Takes exclusive flock locks on existing regular files without waiting. Once the file is open,
// its descriptor belongs to a FileLock before any check runs, so a later throw or empty return
// closes it through the destructor. A move hands the descriptor on and leaves -1 behind, which the
// destructor skips.
std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

} // namespace

std::optional<FileLock> FileLock::tryTake(const fs::path& file, Links links) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(file.c_str(), flags);
    if (fd < 0) {
        throw fs::filesystem_error("cannot open the file to lock", file, lastError());
    }
    FileLock lock(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw fs::filesystem_error("cannot read the file to lock", file, lastError());
    }
    if (!S_ISREG(info.st_mode)) {
        throw fs::filesystem_error("not a regular file", file,
                                   std::make_error_code(std::errc::invalid_argument));
    }
    // A signal can interrupt flock, so EINTR tries again. EWOULDBLOCK means the lock is held
    // through another open file, which is an ordinary answer here and not an error.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            throw fs::filesystem_error("cannot lock the file", file, lastError());
        }
    }
    return lock;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

} // namespace zin
