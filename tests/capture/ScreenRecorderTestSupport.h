// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the recorder's tests: fresh recording folders, the display to record,
// reading a written movie back packet by packet, and finding a test window in the
// shareable content.

#include "capture/source/ShareableContent.h"
#include "recording/PlioFolders.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zin::test {

// A fresh, empty recording folder of its own for each recording of these tests.
inline std::filesystem::path freshFolder() {
    static int counter = 0;
    const std::filesystem::path folder =
        PlioFolders::root() / ("test " + std::to_string(++counter));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The first display of the shareable content; a test failure when there is none.
inline Display mainDisplay() {
    const ShareableContent content =
        getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly);
    if (content.displays.empty()) {
        ADD_FAILURE() << "no display";
        return {};
    }
    return content.displays.front();
}

// Presentation times in seconds of every packet of the movie's first video track,
// sorted. Empty when the file cannot be read.
inline std::vector<double> videoPacketTimes(const std::filesystem::path& movie) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, movie.c_str(), nullptr, nullptr) < 0) {
        return {};
    }
    std::vector<double> times;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        while (video >= 0 && av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == video && packet->pts != AV_NOPTS_VALUE) {
                times.push_back(double(packet->pts) * av_q2d(context->streams[video]->time_base));
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    std::sort(times.begin(), times.end());
    return times;
}

// The listed window with client id `id` (desktop windows excluded, on screen only).
inline std::optional<Window> listedWindow(std::uint32_t id) {
    for (const Window& w :
         getShareableContent(DesktopWindows::excluded, WindowListing::onScreenOnly).windows) {
        if (w.windowID == id) {
            return w;
        }
    }
    return std::nullopt;
}

} // namespace zin::test
