// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace zin::LoginItem {

// Launch at login through an XDG autostart entry: the desktop file
// `$XDG_CONFIG_HOME/autostart/zinplio.desktop` (QStandardPaths' configuration folder)
// whose Exec line starts this binary by its absolute path (the installed command's when
// that is this binary, see launchPath). Main thread; no state of its own, every call
// looks at the file.

// True exactly when our entry exists and is not turned off: neither Hidden=true (a
// user who removed it in the desktop's settings) nor X-GNOME-Autostart-enabled=false
// (GNOME's switch).
bool isEnabled();

// `on`: writes the entry atomically, replacing a hidden or outdated one; off: removes
// it (no entry is success). None on success, otherwise a readable description of the
// failure. Never throws.
std::optional<std::string> set(bool on);

// The entry's full text for an executable path: Exec holds the path quoted by the
// Desktop Entry rules, so a path with spaces, quotes or '%' stays one argument.
std::string desktopEntry(const std::string& executablePath);

// The running binary's path from what the /proc/self/exe link reads (`link`): once the
// file was replaced (a package upgrade) the kernel appends " (deleted)"; the path the
// new binary sits at is the one without it.
std::string binaryPathFromLink(const std::string& link);

// The path the entry starts `binary` by: when a `zinplio` in one of the folders of
// `pathVariable` (colon-separated, as $PATH) is that very file, possibly through a
// symbolic link, its path there (the installed command, which outlives the file a
// link resolves to); otherwise `binary` itself, e.g. a build tree's copy.
std::string launchPath(const std::string& binary, const std::string& pathVariable);

// The autostart entry's path.
std::string entryPath();

} // namespace zin::LoginItem
