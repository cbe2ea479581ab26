#include "camera/CameraPlanner.h"

#include "base/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace zin::CameraPlanner {

namespace {

constexpr double kCursorSmoothingSeconds = 0.05;
constexpr double kFollowSmoothingSeconds = 0.45;
constexpr double kZoomSmoothingSeconds = 0.3;
// Zoom settings up to this count as no zoom for following.
constexpr double kNoZoomThreshold = 1.01;
constexpr Point kNeutral{0.5, 0.5};

// The interpolated cursor position over time. Frame times rise and the samples are
// stored in time order, so the segment index only moves forward within one plan.
class CursorLookup {
public:
    explicit CursorLookup(const std::vector<CursorSample>& samples)
        : m_samples(samples) {}

    Point at(double t) {
        const std::size_t count = m_samples.size();
        if (count == 0) {
            return kNeutral;
        }
        while (m_k + 1 < count && t >= m_samples[m_k + 1].t) {
            ++m_k;
        }
        const CursorSample& a = m_samples[m_k];
        if (m_k + 1 == count) {
            return Point{a.x, a.y};
        }
        const CursorSample& b = m_samples[m_k + 1];
        double f = b.t > a.t ? (t - a.t) / (b.t - a.t) : 0.0;
        f = std::clamp(f, 0.0, 1.0);
        return Point{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
    }

private:
    const std::vector<CursorSample>& m_samples;
    std::size_t m_k = 0;
};

enum class Follow { always, never, withZoom };

} // namespace

std::vector<ZoomInterval> zoomIntervals(std::span<const double> clicks, double duration) {
    std::vector<double> sorted;
    sorted.reserve(clicks.size());
    // NaN has no place in an ascending order (and would break the sort).
    std::copy_if(clicks.begin(), clicks.end(), std::back_inserter(sorted),
                 [](double c) { return !std::isnan(c); });
    std::sort(sorted.begin(), sorted.end());

    std::vector<ZoomInterval> intervals;
    for (double c : sorted) {
        const double start = std::max(c - lead, 0.0);
        const double end = std::min(c + tail, duration);
        if (!intervals.empty() && start - intervals.back().end < mergeGap) {
            intervals.back().end = std::max(intervals.back().end, end);
        } else {
            intervals.push_back(ZoomInterval{start, end});
        }
    }
    return intervals;
}

CameraPath plan(const Track& track, const CameraSettings& settings, double fps) {
    double span = track.duration * fps;
    if (!(span >= 0) || std::isinf(span)) {
        span = 0;
    }
    // Keeps the conversion below defined; the key list cannot be that long anyway and
    // reserving it throws std::length_error.
    span = std::min(span, 0x1p62);
    const auto n = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(span)) + 1, 2);

    std::vector<ZoomInterval> intervals;
    if (settings.autoZoom) {
        intervals = zoomIntervals(track.clickTimes(), track.duration);
    }

    const double dt = 1.0 / fps;
    const double Z = std::max(settings.zoom, 1.0);
    const double L = std::log(Z);
    const double alphaC = 1.0 - std::exp(-dt / kCursorSmoothingSeconds);
    const double alphaF = 1.0 - std::exp(-dt / kFollowSmoothingSeconds);
    const double alphaZ = 1.0 - std::exp(-dt / kZoomSmoothingSeconds);

    const Follow follow = settings.followAlways   ? Follow::always
                          : Z <= kNoZoomThreshold ? Follow::never
                                                  : Follow::withZoom;

    CursorLookup cursor(track.samples);
    double s = 0;
    Point P = cursor.at(0);
    Point Q = P;

    // Intervals come out of zoomIntervals with ascending starts and ascending ends,
    // and frame times rise, so one forward index finds the only interval that can hold
    // t: the first one that has not ended before t.
    std::size_t j = 0;

    std::vector<CameraKey> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * dt;
        const Point D = cursor.at(t);

        while (j < intervals.size() && intervals[j].end < t) {
            ++j;
        }
        const bool zoomed = j < intervals.size() && intervals[j].start <= t;
        const double target = zoomed ? L : 0.0;
        s += (target - s) * alphaZ;
        const double z = std::exp(s);

        double w = 0;
        switch (follow) {
        case Follow::always:
            w = 1;
            break;
        case Follow::never:
            w = 0;
            break;
        case Follow::withZoom: {
            const double h = std::clamp((z - 1) / (Z - 1), 0.0, 1.0);
            w = h * h * (3 - 2 * h);
            break;
        }
        }

        P.x += (D.x - P.x) * alphaC;
        P.y += (D.y - P.y) * alphaC;
        Q.x += (P.x - Q.x) * alphaF;
        Q.y += (P.y - Q.y) * alphaF;

        keys.push_back(CameraKey{
            .z = z,
            .cx = 0.5 * (1 - w) + w * Q.x,
            .cy = 0.5 * (1 - w) + w * Q.y,
            .px = P.x,
            .py = P.y,
        });
    }
    return CameraPath{.fps = fps, .keys = std::move(keys)};
}

} // namespace zin::CameraPlanner
