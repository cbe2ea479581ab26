// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "render/PlioExport.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace zin {

// One input of a preview's audio mix: a track of the movie and its level.
struct PreviewAudioMixInput {
    std::int32_t trackID = 0; // the movie's track ID
    double volume = 1;        // 0 silences the track; 1 plays it at its recorded level
    bool operator==(const PreviewAudioMixInput&) const = default;
};

// What a PreviewPlayer plays: a movie, the composition every frame is drawn through,
// and the audio mix. Immutable once handed to a player; shared by pointer; any thread.
struct PreviewItem {
    std::filesystem::path videoURL{};
    double duration = 0; // seconds: the player's time runs over [start, duration]
    // Where the player's time begins: a trimmed recording plays only its kept part, from
    // its start to its end (`duration`). Times stay the recording's own.
    double start = 0;
    std::shared_ptr<const PlioExport::Composition> composition{};
    // None: every audio track plays at full level. Otherwise one entry per audio track
    // of the movie; tracks without an entry play at full level too.
    std::optional<std::vector<PreviewAudioMixInput>> audioMix{};
};

} // namespace zin
