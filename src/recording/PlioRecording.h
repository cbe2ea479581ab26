// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "recording/Track.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zin {

// One recording folder as loaded: an immutable snapshot (only `audioTracks` is meant
// to be changed after loading). Value type; any thread.
struct PlioRecording {
    // An audio track of the movie named by the track file.
    struct AudioTrack {
        std::string kind{};  // "system" or "mic"
        std::int32_t id = 0; // the movie's track ID
        bool operator==(const AudioTrack&) const = default;
    };

    std::filesystem::path folder{};
    std::filesystem::path videoURL{}; // folder / "video.mov"
    Track track{};                    // track.json as decoded
    Size size{};                      // natural size in pixels of the movie's first video track
    double duration = 0;              // the movie's duration in seconds (not track.duration)
    std::vector<AudioTrack> audioTracks{};
    // What finishing a cut-off folder could not bring back, in one sentence for the user
    // (RecordingRecovery); empty when nothing was lost, and for a folder loaded as it was.
    std::string notice{};

    // Loads `folder`. Blocking (opens the movie): call it off the UI thread.
    // Throws:
    //  - PlioError "Không thấy video.mov trong thư mục này." (through L) when there is
    //    no video.mov, and "Video không có hình." when the movie has no video track;
    //  - std::filesystem::filesystem_error when track.json cannot be read;
    //  - TrackDecodeError when it is not a valid track, or when its duration exceeds
    //    the movie's by more than a second (the recorder writes the two within a
    //    frame of each other; anything else is a corrupt file, and planning its
    //    duration could exhaust memory);
    //  - MediaError from opening the movie, unchanged.
    static PlioRecording load(const std::filesystem::path& folder);

    // Whether some entry of audioTracks has this kind.
    bool has(std::string_view kind) const;

    bool operator==(const PlioRecording&) const = default;
};

} // namespace zin
