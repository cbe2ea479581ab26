// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small recording folders made at test time with the media layer's writer: pictures
// whose grey level names the frame, audio tracks of known tones, and a track file.

#include "recording/PlioRecording.h"
#include "recording/Track.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zin::test {

// One recorded audio track: a sine tone from `start` to `end` (seconds on the movie's
// timeline), silence before it.
struct ExportTestTone {
    std::string kind; // "system" or "mic"
    double hz = 440;
    int channels = 2;
    double start = 0;
    double end = 1;
};

struct ExportTestMovie {
    int width = 160;
    int height = 120;
    // Presentation time of each picture, ascending; picture k is a solid grey of
    // exportTestLevel(k). Empty: a movie with no video track (audio only).
    std::vector<double> frameTimes{};
    double duration = 1; // where the movie's session ends
    std::vector<ExportTestTone> tones{};
    std::vector<CursorSample> samples{};       // the track file's samples
    bool writeVideoTrackWithoutFrames = false; // a video track that holds no picture
    // Black stripes 4 px wide every 20 px over the grey (and a black block in the top
    // left quarter), so that the crop and zoom of the camera show in the output.
    bool striped = false;
};

// `count` picture times `1 / fps` apart from `start`.
std::vector<double> exportTestTimes(int count, double fps, double start = 0);

// The grey level of picture k (BGRA, all three the same), far enough apart from its
// neighbours to be told apart after H.264 coding. k up to 27.
std::uint8_t exportTestLevel(int k);
// The picture whose level is nearest to `level`.
int exportTestFrameIndex(std::uint8_t level);

// Writes folder / "video.mov" and folder / "track.json" (creating the folder) and
// loads the folder. Fails the test (ADD_FAILURE) and returns an empty recording on
// a writer error.
PlioRecording writeExportTestRecording(const std::filesystem::path& folder,
                                       const ExportTestMovie& movie);

} // namespace zin::test
