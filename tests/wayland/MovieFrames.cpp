// SPDX-License-Identifier: GPL-3.0-or-later
#include "wayland/MovieFrames.h"

#include "media/AssetReader.h"
#include "media/MediaAsset.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zin::test {

// Turns a movie file into pictures in memory and counts the pixels in which two pictures differ.
// Decoding reads the first video track to its end, and each sample adds one entry to both frames
// and times, so one index serves both. Trouble is recorded as a non-fatal test failure and the
// caller still gets a value: an empty result from decoding, -1 from comparing.
Decoded decodeVideo(const std::filesystem::path& movie) {
    const MediaAsset asset(movie);
    Decoded out;
    const std::vector<AssetTrack> tracks = asset.loadTracks(MediaType::video);
    if (tracks.empty()) {
        ADD_FAILURE() << "no video track in " << movie;
        return out;
    }
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderTrackOutput>(tracks.front());
    reader.add(output);
    if (!reader.startReading()) {
        ADD_FAILURE() << "cannot read " << movie;
        return out;
    }
    while (const std::optional<SampleBuffer> buffer = output->copyNextSampleBuffer()) {
        out.frames.push_back(buffer->imageBuffer());
        out.times.push_back(buffer->presentationTimeStamp().seconds());
    }
    return out;
}

long differingPixels(const PixelBuffer& a, const PixelBuffer& b, int threshold) {
    if (a.width() != b.width() || a.height() != b.height()) {
        ADD_FAILURE() << "pictures of different sizes";
        return -1;
    }
    long count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const std::uint8_t* ra = a.row(y);
        const std::uint8_t* rb = b.row(y);
        for (int x = 0; x < a.width(); ++x) {
            int difference = 0;
            for (int c = 0; c < 3; ++c) {
                // The fourth byte of the pixel is left out. Differences of 20, 25 and 16 sum to 61
                // and count at a threshold of 60; a sum of exactly 60 does not.
                difference += std::abs(int(ra[x * 4 + c]) - int(rb[x * 4 + c]));
            }
            count += difference > threshold ? 1 : 0;
        }
    }
    return count;
}

} // namespace zin::test
