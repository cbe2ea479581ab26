// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zin {

// Where recordings live: <Movies folder>/ZinPlio/<stamp>/{video.mov, track.json}.
// Stateless; every call reads the file system afresh. Any thread.
namespace PlioFolders {

// The user's Movies folder (XDG videos dir) / "ZinPlio": always absolute. A relative
// XDG videos dir, or a $HOME that is unset or relative, gives homeFolder() / "Videos"
// instead (the password database's home). Reading it creates nothing.
std::filesystem::path root();

// The local date and time as a folder name, "yyyy-MM-dd HH.mm.ss" (Gregorian,
// ASCII digits, whatever the user's locale); such names sort as text in time order.
std::string stamp();
std::string stamp(std::chrono::system_clock::time_point when);

// Creates root()/stamp() with every missing parent and returns it; the folder is new:
// when that name is taken (a second recording in the same second), "<stamp> (2)",
// "(3)", … instead. Throws std::filesystem::filesystem_error unchanged.
std::filesystem::path newFolder();

// The non-hidden entry of root() holding both "video.mov" and "track.json" whose
// name sorts last as text, or none (also when root() cannot be listed).
std::optional<std::filesystem::path> latest();

} // namespace PlioFolders

} // namespace zin
