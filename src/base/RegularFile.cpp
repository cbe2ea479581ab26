// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zin {

RegularFileRead readRegularFile(const std::filesystem::path& file, std::uint64_t maxBytes,
                                const std::function<char*(std::size_t size)>& buffer) {
    using Kind = RegularFileError::Kind;
    const auto failed = [](Kind kind, int error) {
        return RegularFileRead{0, RegularFileError{kind, error}};
    };
    // Non-blocking so that a FIFO in the file's place cannot hang the open; a regular
    // file reads the same either way.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return failed(Kind::cannotOpen, errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return failed(Kind::readFailed, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return failed(Kind::folder, EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return failed(Kind::notRegular, EINVAL);
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return failed(Kind::tooLarge, EFBIG);
    }
    const auto capacity = static_cast<std::size_t>(info.st_size);
    char* into = buffer(capacity);
    std::size_t used = 0;
    while (used < capacity) {
        const ssize_t n = ::read(fd, into + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(Kind::readFailed, errno);
        }
        if (n == 0) {
            break; // the file shrank while it was read: what is there
        }
        used += static_cast<std::size_t>(n);
    }
    return {used, std::nullopt};
}

} // namespace zin
