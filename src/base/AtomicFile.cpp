// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zin {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int err) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(err, std::generic_category()));
}

// Best effort: after a rename the folder entry is made durable too.
void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

mode_t currentUmask() {
    // The kernel tells it in /proc (Linux 4.7 on); umask() itself can only be read by
    // setting it, which another thread creating a file meanwhile would see.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) {
            return static_cast<mode_t>(mask & 0777);
        }
    }
    static std::mutex lock;
    std::lock_guard guard(lock);
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    return mask;
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t permissions) {
    const std::filesystem::path folder = path.parent_path();
    // The hidden name is appended piece by piece: `"." + string` trips GCC 12's
    // -Wrestrict at -O3 (a false positive inside std::string's insert).
    std::string hidden = ".";
    hidden += path.filename().string();
    hidden += ".XXXXXX";
    std::string tmpl = (folder / hidden).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("cannot create temporary file", path, errno);
    }
    auto abandon = [&](const char* what, int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        fail(what, path, err);
    };
    // mkostemp creates 0600: given the mode an open() with `permissions` would have.
    if (::fchmod(fd, permissions & ~currentUmask() & 07777) != 0) {
        abandon("cannot set the file's permissions", errno);
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon("cannot write file", errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        abandon("cannot flush file", errno);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        fail("cannot close file", path, err);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        fail("cannot replace file", path, err);
    }
    syncFolder(folder);
}

} // namespace zin
