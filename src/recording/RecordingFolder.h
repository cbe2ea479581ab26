// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

namespace zin {

// The files of one recording folder, named in this one place: the recorder, the
// editor, the export and recovery share the layout.
//   video.mov      the movie (fragmented while it is written, so a killed recorder
//                  leaves one that plays)
//   track.json     the pointer's track, written when the recording ends
//   track.journal  the pointer's track while the recording runs (what recovery reads
//                  after a crash)
//   edits.json     the timeline's edits, once there are any
namespace RecordingFolder {

inline constexpr const char* movieName = "video.mov";
inline constexpr const char* trackName = "track.json";
inline constexpr const char* journalName = "track.journal";
inline constexpr const char* editsName = "edits.json";

inline std::filesystem::path movie(const std::filesystem::path& folder) {
    return folder / movieName;
}
inline std::filesystem::path track(const std::filesystem::path& folder) {
    return folder / trackName;
}
inline std::filesystem::path journal(const std::filesystem::path& folder) {
    return folder / journalName;
}
inline std::filesystem::path edits(const std::filesystem::path& folder) {
    return folder / editsName;
}

} // namespace RecordingFolder

} // namespace zin
