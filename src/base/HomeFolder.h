// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>

namespace zin {

// The user's home folder: $HOME when it is an absolute path, else the home the password
// database gives the process's user (getpwuid_r) when that is absolute; none
// otherwise. An unset, empty or relative $HOME would put files at the file system's
// root or under the current folder. Any thread.
std::optional<std::filesystem::path> homeFolder();

// Where $HOME is unset or not absolute, sets it to homeFolder() (leaves it as it is when
// there is none), so that whatever reads the variable, Qt's standard paths among them,
// finds the user's real home. Call at the start of main(), before any other thread.
void settleHomeVariable();

} // namespace zin
