// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zin {

namespace {

// Finds the user's home folder from $HOME or else from the password database, accepting only
// absolute paths from either. The same lookup serves to repair an unusable $HOME in the
// environment.
bool usable(const char* path) {
    return path != nullptr && path[0] == '/';
}

} // namespace

std::optional<std::filesystem::path> homeFolder() {
    if (const char* home = std::getenv("HOME"); usable(home)) {
        return std::filesystem::path(home);
    }
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? std::size_t(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the call repeats, until 1 MiB
    // has been tried: 16384 bytes doubles at most six times.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && usable(found->pw_dir)) {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

void settleHomeVariable() {
    if (usable(std::getenv("HOME"))) {
        return;
    }
    if (const std::optional<std::filesystem::path> home = homeFolder()) {
        ::setenv("HOME", home->c_str(), 1);
    }
}

} // namespace zin
