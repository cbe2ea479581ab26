// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ExportProgressView.h"

#include <algorithm>
#include <cmath>

namespace zin {

namespace {

// Turns a fraction done into progress text on a stream. update() branches on the style: lines
// prints a bare percentage when it changes, while bar measures the time since construction, has
// barText() format it and redraws the line. m_lineOpen carries over to finish(), which has to run
// before other output can start on a fresh line.
constexpr int kBarCells = 30;

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives
// "1:02:05".
std::string clockText(double seconds) {
    const auto total = static_cast<long long>(std::lround(std::max(seconds, 0.0)));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

} // namespace

ExportProgressView::ExportProgressView(std::FILE* stream, Style style, std::int64_t totalFrames)
    : m_stream(stream)
    , m_style(style)
    , m_totalFrames(totalFrames)
    , m_start(std::chrono::steady_clock::now()) {}

std::string ExportProgressView::barText(double fraction, double elapsedSeconds,
                                        std::int64_t totalFrames) {
    // std::clamp lets NaN through, and converting NaN to int is undefined, so non-finite input
    // counts as 0.
    const double done = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    // Truncates, so the bar fills up only at 1: 0.99 gives 29 cells of 30.
    const int filled = static_cast<int>(done * kBarCells);
    // Appended in place: `"[" + string` trips GCC 12's -Wrestrict at -O3.
    std::string text = "[";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(kBarCells - filled), '-');
    text += ']';
    char numbers[96];
    const int percent = static_cast<int>(done * 100);
    if (done > 0 && elapsedSeconds > 0) {
        const double fps = done * static_cast<double>(totalFrames) / elapsedSeconds;
        // Assumes the average pace so far holds: 0.25 done after 10 s leaves 10 * 0.75 / 0.25 = 30
        // s.
        const double left = elapsedSeconds * (1 - done) / done;
        std::snprintf(numbers, sizeof numbers, " %3d%%  %6.1f fps  %s left", percent, fps,
                      clockText(left).c_str());
    } else {
        std::snprintf(numbers, sizeof numbers, " %3d%%       -- fps  -:-- left", percent);
    }
    return text + numbers;
}

void ExportProgressView::update(double fraction) {
    const double done = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    if (m_style == Style::lines) {
        const int percent = static_cast<int>(done * 100);
        // The initial -1 matches no percentage, so a first 0% is printed too.
        if (percent != m_lastPercent) {
            m_lastPercent = percent;
            std::fprintf(m_stream, "%d%%\n", percent);
            std::fflush(m_stream);
        }
        return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // Carriage return and "erase to end of line": the line is redrawn where it stands.
    std::fprintf(m_stream, "\r%s\033[K", barText(done, elapsed, m_totalFrames).c_str());
    // The bar has no newline, so a line-buffered terminal could hold it back without this flush.
    std::fflush(m_stream);
    m_lineOpen = true;
}

void ExportProgressView::finish() {
    // Stays false in lines style and after a first finish(), so no stray blank line is written.
    if (m_lineOpen) {
        std::fputc('\n', m_stream);
        std::fflush(m_stream);
        m_lineOpen = false;
    }
}

} // namespace zin
