// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zin {

// Shows an export's progress on a stream: on a terminal one line redrawn in place (a
// bar, the percentage, output frames per second and the time left); elsewhere (a
// pipe, a log file) one plain line such as "42%" each time the percentage changes.
// One thread at a time (the exporting thread).
class ExportProgressView {
public:
    enum class Style { bar, lines };

    // `totalFrames`: output frames of the whole export, for the frame rate.
    ExportProgressView(std::FILE* stream, Style style, std::int64_t totalFrames);

    // `fraction` done, 0...1.
    void update(double fraction);
    // Ends the bar's line so that what follows starts on a line of its own.
    void finish();

    // The bar's text for `fraction` done after `elapsedSeconds`, without a line end.
    static std::string barText(double fraction, double elapsedSeconds, std::int64_t totalFrames);

private:
    std::FILE* m_stream;
    Style m_style;
    std::int64_t m_totalFrames;
    std::chrono::steady_clock::time_point m_start;
    int m_lastPercent = -1;
    bool m_lineOpen = false;
};

} // namespace zin
