// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/FFmpeg.h"
#include "media/MediaAsset.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zin {
namespace {

// Converts `frames` frames of the interleaved float `input` at one rate, so that only the
// channel matrix shapes what comes out.
std::vector<float> convert(int inChannels, int outChannels, StereoToMono stereoToMono,
                           const std::vector<float>& input) {
    // Both layouts are passed to makeResampler by address, so they have to live at least through
    // that call. The defaults are mono for 1 channel and stereo for 2.
    AVChannelLayout in{};
    AVChannelLayout out{};
    av_channel_layout_default(&in, inChannels);
    av_channel_layout_default(&out, outChannels);
    SwrContextPtr resampler = makeResampler({&in, AV_SAMPLE_FMT_FLT, 48000},
                                            {&out, AV_SAMPLE_FMT_FLT, 48000}, stereoToMono, "test");
    // A frame is one sample per channel, so 128 floats of stereo are 64 frames.
    const int frames = static_cast<int>(input.size()) / inChannels;
    // The fill of -9 is far from every expected level, so a sample the resampler did not write
    // fails the comparison.
    std::vector<float> output(static_cast<std::size_t>(frames) * outChannels, -9.0f);
    // Interleaved samples form a single plane, hence one pointer each way.
    std::uint8_t* outPlanes[1] = {reinterpret_cast<std::uint8_t*>(output.data())};
    const std::uint8_t* inPlanes[1] = {reinterpret_cast<const std::uint8_t*>(input.data())};
    // With equal rates nothing is held back for filtering, so one call returns every frame and no
    // flush is needed.
    const int converted = swr_convert(resampler.get(), outPlanes, frames, inPlanes, frames);
    EXPECT_EQ(converted, frames);
    return output;
}

// The two sides differ so that each rule gives its own result: the mean of 0.2 and 0.6 is 0.4, -3
// dB each gives about 0.566, and swapped sides would show in the unchanged stereo case.
TEST(MediaResamplerTest, ChannelMatrixPerDirection) {
    constexpr int kFrames = 64;
    const float left = 0.2f;
    const float right = 0.6f;
    std::vector<float> stereo;
    for (int i = 0; i < kFrames; ++i) {
        stereo.insert(stereo.end(), {left, right});
    }
    const std::vector<float> mono(kFrames, 0.5f);

    struct Case {
        const char* name;
        int inChannels;
        int outChannels;
        StereoToMono stereoToMono;
        std::vector<float> expectedFrame;
    };
    const Case cases[] = {
        // Full level on both sides, whichever stereo-to-mono rule is asked for.
        {"mono to stereo", 1, 2, StereoToMono::mean, {0.5f, 0.5f}},
        {"mono to stereo", 1, 2, StereoToMono::swresampleDefault, {0.5f, 0.5f}},
        {"stereo to mono, mean", 2, 1, StereoToMono::mean, {(left + right) / 2}},
        {"stereo to mono, -3 dB each",
         2,
         1,
         StereoToMono::swresampleDefault,
         {(left + right) * 0.70710678f}},
        {"stereo unchanged", 2, 2, StereoToMono::mean, {left, right}},
    };
    for (const Case& c : cases) {
        const std::vector<float> out =
            convert(c.inChannels, c.outChannels, c.stereoToMono, c.inChannels == 1 ? mono : stereo);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(kFrames) * c.outChannels) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // The index modulo the channel count picks the side: in stereo output, even samples
            // are left and odd ones right.
            ASSERT_NEAR(out[i], c.expectedFrame[i % c.outChannels], 1e-5) << c.name << " at " << i;
        }
    }
}

// A rate of 0 makes the setup fail, and the error has to begin with the name the caller passed in.
// rfind with position 0 matches only at the start of the text.
TEST(MediaResamplerTest, RefusalNamesTheResampler) {
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    try {
        makeResampler({&stereo, AV_SAMPLE_FMT_FLT, 0}, {&stereo, AV_SAMPLE_FMT_FLT, 48000},
                      StereoToMono::mean, "audio mix resampler");
        ADD_FAILURE() << "a rate of 0 was accepted";
    } catch (const MediaError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("audio mix resampler: ", 0), 0u) << error.what();
    }
}

} // namespace
} // namespace zin
