// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/JsonFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zin {

FileTooLargeError::FileTooLargeError(std::uint64_t limitBytes)
    : std::runtime_error("larger than " + std::to_string(limitBytes) + " bytes")
    , m_limitBytes(limitBytes) {}

JsonFileBytes readJsonFile(const std::filesystem::path& file, std::uint64_t maxBytes) {
    auto failRead = [&](const char* what, int error) {
        throw std::filesystem::filesystem_error(what, file,
                                                std::error_code(error, std::generic_category()));
    };
    // Non-blocking so that a FIFO in the file's place cannot hang the open; only a
    // regular file is read (where O_NONBLOCK changes nothing).
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        failRead("cannot open file", errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failRead("cannot read file", errno);
    }
    if (S_ISDIR(info.st_mode)) {
        failRead("cannot read file", EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        failRead("not a regular file", EINVAL);
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        throw FileTooLargeError(maxBytes);
    }
    const auto capacity = static_cast<std::size_t>(info.st_size);
    JsonFileBytes bytes{simdjson::padded_string(capacity), 0};
    if (bytes.buffer.data() == nullptr) {
        throw std::bad_alloc();
    }
    while (bytes.size < capacity) {
        const ssize_t n = ::read(fd, bytes.buffer.data() + bytes.size, capacity - bytes.size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failRead("cannot read file", errno);
        }
        if (n == 0) {
            break; // the file shrank while we read it; decode what is there
        }
        bytes.size += static_cast<std::size_t>(n);
    }
    return bytes;
}

} // namespace zin
