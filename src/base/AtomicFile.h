// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace zin {

// Replaces `path` with `bytes` so that a reader (or a crash) sees either the old
// file or the whole new one, never a mix: the bytes go to a temporary file in the
// same folder, are flushed and fsync'ed, then renamed over `path`, and the folder
// is fsync'ed. The folder must exist. The new file's mode is `permissions` less the
// process's umask, as for any file the process creates (0600 keeps a file private
// whatever the umask). On failure the temporary file is removed,
// `path` is untouched, and std::filesystem::filesystem_error is thrown.
// Any thread; callers serialise writes to the same path.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t permissions = 0666);

// The process's umask, read without changing it. Any thread.
mode_t currentUmask();

} // namespace zin
