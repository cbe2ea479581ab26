// SPDX-License-Identifier: GPL-3.0-or-later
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
// How far outside the picture a sample is taken, in picture sizes past each edge: a
// cursor there is out of sight either way, and ±1e308 would overflow the smoothing to
// infinity (a view of nothing: black frames).
constexpr double kFarOutside = 1.0;

Point within(const CursorSample& sample) {
    return Point{std::clamp(sample.x, -kFarOutside, 1 + kFarOutside),
                 std::clamp(sample.y, -kFarOutside, 1 + kFarOutside)};
}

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
        const CursorSample& first = m_samples[m_k];
        const Point a = within(first);
        if (m_k + 1 == count) {
            return a;
        }
        const CursorSample& second = m_samples[m_k + 1];
        const Point b = within(second);
        double f = second.t > first.t ? (t - first.t) / (second.t - first.t) : 0.0;
        f = std::clamp(f, 0.0, 1.0);
        return Point{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
    }

private:
    const std::vector<CursorSample>& m_samples;
    std::size_t m_k = 0;
};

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

namespace {

// A span of time in which the zoom eases toward `zoom` (at least 1), with its natural
// logarithm beside it.
struct Zone {
    double start = 0;
    double end = 0;
    double logZoom = 0;
    double zoom = 1;
};

// The plan over `zones`, sorted by start (ties in the order they were given).
CameraPath planZones(const Track& track, const CameraSettings& settings,
                     const std::vector<Zone>& zones, double fps) {
    double span = track.duration * fps;
    if (!(span >= 0) || std::isinf(span)) {
        span = 0;
    }
    // Keeps the conversion below defined; the key list cannot be that long anyway and
    // reserving it throws std::length_error.
    span = std::min(span, 0x1p62);
    const auto n = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(span)) + 1, 2);

    const double dt = 1.0 / fps;
    const double Z = std::max(settings.zoom, 1.0);
    const double alphaC = 1.0 - std::exp(-dt / kCursorSmoothingSeconds);
    const double alphaF = 1.0 - std::exp(-dt / kFollowSmoothingSeconds);
    const double alphaZ = 1.0 - std::exp(-dt / kZoomSmoothingSeconds);

    CursorLookup cursor(track.samples);
    double s = 0;
    Point P = cursor.at(0);
    Point Q = P;

    // The zones that have started and may still hold t, in the order they started: the
    // last one is the zone in force. Frame times rise, so a zone leaves for good once
    // it has ended; one that ended below the last waits until it is uncovered. For the
    // automatic intervals, which never overlap, this holds one zone at most.
    std::size_t next = 0;
    std::vector<std::size_t> started;
    // The factor the zoom eases toward or, between zones, last eased toward: how far
    // the view follows is measured against it.
    double followZoom = Z;

    std::vector<CameraKey> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * dt;
        const Point D = cursor.at(t);

        while (next < zones.size() && zones[next].start <= t) {
            started.push_back(next++);
        }
        while (!started.empty() && zones[started.back()].end < t) {
            started.pop_back();
        }
        double target = 0.0;
        if (!started.empty()) {
            const Zone& zone = zones[started.back()];
            target = zone.logZoom;
            followZoom = zone.zoom;
        }
        s += (target - s) * alphaZ;
        const double z = std::exp(s);

        double w = 0;
        if (settings.followAlways) {
            w = 1;
        } else if (followZoom <= kNoZoomThreshold) {
            w = 0;
        } else {
            const double h = std::clamp((z - 1) / (followZoom - 1), 0.0, 1.0);
            w = h * h * (3 - 2 * h);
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

Zone zoneOf(double start, double end, double zoom) {
    const double Z = std::max(zoom, 1.0);
    return Zone{.start = start, .end = end, .logZoom = std::log(Z), .zoom = Z};
}

} // namespace

CameraPath plan(const Track& track, const CameraSettings& settings, double fps) {
    std::vector<Zone> zones;
    if (settings.autoZoom) {
        // Ascending starts already.
        for (const ZoomInterval& interval : zoomIntervals(track.clickTimes(), track.duration)) {
            zones.push_back(zoneOf(interval.start, interval.end, settings.zoom));
        }
    }
    return planZones(track, settings, zones, fps);
}

CameraPath plan(const Track& track, const CameraSettings& settings,
                std::span<const ZoomEdit> handSet, double fps) {
    std::vector<Zone> zones;
    if (settings.autoZoom) {
        zones.reserve(handSet.size());
        for (const ZoomEdit& edit : handSet) {
            // Such an interval holds no time; NaN would also break the sort.
            if (!(edit.start <= edit.end)) {
                continue;
            }
            const bool ownZoom = edit.zoom && !std::isnan(*edit.zoom);
            zones.push_back(zoneOf(edit.start, edit.end, ownZoom ? *edit.zoom : settings.zoom));
        }
        std::stable_sort(zones.begin(), zones.end(),
                         [](const Zone& a, const Zone& b) { return a.start < b.start; });
    }
    return planZones(track, settings, zones, fps);
}

} // namespace zin::CameraPlanner
