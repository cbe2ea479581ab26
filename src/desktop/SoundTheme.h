// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zin::SoundTheme {

// The file of a sound event under the freedesktop sound theme rules: for the event
// name and then each shorter name made by dropping the last "-part"
// ("message-new-instant", "message-new", "message"), the first of
// <dir>/sounds/freedesktop/stereo/<name>.{oga,ogg,wav} over `dataDirs` in order.
// None when no theme file exists. Any thread.
std::optional<std::filesystem::path> find(std::string_view eventId,
                                          const std::vector<std::filesystem::path>& dataDirs);

// The data folders searched by default: $XDG_DATA_HOME (or ~/.local/share), then
// $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
std::vector<std::filesystem::path> dataDirs();

// Plays the event's theme file on the default sound server, decoded and played on the
// queue "zin.plio.sound" so the caller never waits; without a theme file (or without a
// sound server) it rings the display's bell instead. While an OwnPlayback hold lives (a
// recording takes the computer's sound) nothing plays and nothing rings. Any thread;
// never throws.
void play(std::string_view eventId);

} // namespace zin::SoundTheme
