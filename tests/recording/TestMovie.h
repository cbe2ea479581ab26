// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zin::test {

// A tiny QuickTime movie made with FFmpeg's encoders (H.264 video at 10 frames a
// second, AAC audio), for tests that need a real file to open.
struct TestMovie {
    int width = 64;
    int height = 48;
    int videoFrames = 10;   // 0: no video track at all
    int audioTracks = 0;    // each 48 kHz stereo, as long as the video (1 s without video)
    bool textTrack = false; // a timed-text track: a stream that is neither picture nor sound
    // Container track IDs in stream order (video first, then audio); empty: the
    // muxer's own numbering 1, 2, 3...
    std::vector<std::int32_t> trackIDs{};
};

// Writes `movie` to `file`; fails the calling test (ADD_FAILURE) and returns false
// when FFmpeg refuses.
bool writeTestMovie(const std::filesystem::path& file, const TestMovie& movie);

} // namespace zin::test
