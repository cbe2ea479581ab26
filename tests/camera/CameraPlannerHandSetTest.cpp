// SPDX-License-Identifier: GPL-3.0-or-later
// The planner's zoom intervals as an input: without hand-set intervals every key is the
// key the planner made before it took them, bit for bit; with them, each key zooms
// toward the factor of the interval in force by the documented rule.
#include "camera/CameraPlanner.h"
#include "camera/ExportSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zin {
namespace {

using CameraPlanner::plan;

// ---- the planner as it was before it took an interval list -------------------------
// A verbatim copy of the one-pass plan over the automatic intervals, kept as the
// reference that plans without hand-set intervals must match to the bit.

class ReferenceCursor {
public:
    explicit ReferenceCursor(const std::vector<CursorSample>& samples)
        : m_samples(samples) {}

    Point at(double t) {
        const std::size_t count = m_samples.size();
        if (count == 0) {
            return Point{0.5, 0.5};
        }
        while (m_k + 1 < count && t >= m_samples[m_k + 1].t) {
            ++m_k;
        }
        const CursorSample a = within(m_samples[m_k]);
        if (m_k + 1 == count) {
            return Point{a.x, a.y};
        }
        const CursorSample b = within(m_samples[m_k + 1]);
        double f = b.t > a.t ? (t - a.t) / (b.t - a.t) : 0.0;
        f = std::clamp(f, 0.0, 1.0);
        return Point{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
    }

private:
    // Positions are taken within [-1, 2], as plan() documents (since the planner
    // stopped overflowing on positions like 1e308).
    static CursorSample within(CursorSample s) {
        s.x = std::clamp(s.x, -1.0, 2.0);
        s.y = std::clamp(s.y, -1.0, 2.0);
        return s;
    }

    const std::vector<CursorSample>& m_samples;
    std::size_t m_k = 0;
};

CameraPath referencePlan(const Track& track, const CameraSettings& settings, double fps) {
    enum class Follow { always, never, withZoom };
    double span = track.duration * fps;
    if (!(span >= 0) || std::isinf(span)) {
        span = 0;
    }
    span = std::min(span, 0x1p62);
    const auto n = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(span)) + 1, 2);

    std::vector<ZoomInterval> intervals;
    if (settings.autoZoom) {
        intervals = CameraPlanner::zoomIntervals(track.clickTimes(), track.duration);
    }

    const double dt = 1.0 / fps;
    const double Z = std::max(settings.zoom, 1.0);
    const double L = std::log(Z);
    const double alphaC = 1.0 - std::exp(-dt / 0.05);
    const double alphaF = 1.0 - std::exp(-dt / 0.45);
    const double alphaZ = 1.0 - std::exp(-dt / 0.3);

    const Follow follow = settings.followAlways ? Follow::always
                          : Z <= 1.01           ? Follow::never
                                                : Follow::withZoom;

    ReferenceCursor cursor(track.samples);
    double s = 0;
    Point P = cursor.at(0);
    Point Q = P;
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

// ---- helpers ------------------------------------------------------------------------

// The first key whose bits differ from the reference's, or -1.
long firstDifference(const CameraPath& actual, const CameraPath& expected) {
    if (actual.keys.size() != expected.keys.size() ||
        std::bit_cast<std::uint64_t>(actual.fps) != std::bit_cast<std::uint64_t>(expected.fps)) {
        return 0;
    }
    const auto bits = [](const CameraKey& k) {
        return std::vector<std::uint64_t>{
            std::bit_cast<std::uint64_t>(k.z), std::bit_cast<std::uint64_t>(k.cx),
            std::bit_cast<std::uint64_t>(k.cy), std::bit_cast<std::uint64_t>(k.px),
            std::bit_cast<std::uint64_t>(k.py)};
    };
    for (std::size_t i = 0; i < actual.keys.size(); ++i) {
        if (bits(actual.keys[i]) != bits(expected.keys[i])) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void press(Track& track, double t, double x = 0.5, double y = 0.5) {
    track.samples.push_back({t, x, y, true});
    track.samples.push_back({t + 0.05, x, y, false});
}

// A cursor wandering over `duration` seconds at about 62 samples a second, pressing at
// `presses`, with host-clock jitter in the sample times.
Track wanderingTrack(double duration, const std::vector<double>& presses, unsigned seed) {
    Track track{.duration = duration, .width = 1920, .height = 1080};
    std::mt19937_64 random(seed);
    std::normal_distribution<double> step(0, 0.01);
    std::uniform_real_distribution<double> jitter(-0.001, 0.001);
    double x = 0.4;
    double y = 0.6;
    for (int i = 0; i * 0.016 <= duration; ++i) {
        const double t = i * 0.016 + jitter(random) + 0.001;
        x += step(random);
        y += step(random);
        const bool down = std::any_of(presses.begin(), presses.end(),
                                      [&](double p) { return t >= p && t < p + 0.1; });
        track.samples.push_back({t, x, y, down});
    }
    return track;
}

// What the planner is documented to do with hand-set intervals, done the slow way: at
// each key the interval in force is searched among all of them (the latest start among
// those holding t; of equal starts the later in the list). The cursor rests at
// (0.2, 0.3) from time 0, so the follow point is the cursor itself and the centre
// shows the follow weight alone.
struct OracleKey {
    double z;
    double cx;
};

std::vector<OracleKey> oracle(const std::vector<ZoomEdit>& intervals,
                              const CameraSettings& settings, double duration) {
    const auto n = static_cast<std::size_t>(std::ceil(duration * 60)) + 1;
    const double az = 1 - std::exp(-1.0 / 60 / 0.3);
    const auto factorOf = [&](const ZoomEdit& e) {
        const double own = e.zoom && !std::isnan(*e.zoom) ? *e.zoom : settings.zoom;
        return std::max(own, 1.0);
    };
    double s = 0;
    double followZoom = std::max(settings.zoom, 1.0);
    std::vector<OracleKey> keys;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * (1.0 / 60);
        long inForce = -1;
        for (std::size_t j = 0; settings.autoZoom && j < intervals.size(); ++j) {
            const ZoomEdit& e = intervals[j];
            if (e.start <= t && t <= e.end &&
                (inForce < 0 || e.start >= intervals[static_cast<std::size_t>(inForce)].start)) {
                inForce = static_cast<long>(j);
            }
        }
        double target = 0;
        if (inForce >= 0) {
            followZoom = factorOf(intervals[static_cast<std::size_t>(inForce)]);
            target = std::log(followZoom);
        }
        s += (target - s) * az;
        const double z = std::exp(s);
        double w = 1;
        if (!settings.followAlways) {
            const double h =
                followZoom <= 1.01 ? 0 : std::clamp((z - 1) / (followZoom - 1), 0.0, 1.0);
            w = h * h * (3 - 2 * h);
        }
        keys.push_back({z, 0.5 * (1 - w) + w * 0.2});
    }
    return keys;
}

// ---- tests --------------------------------------------------------------------------

TEST(CameraPlannerHandSetTest, WithoutHandSetIntervalsEveryKeyIsTheFormerPlanBitForBit) {
    Track firstDown{.duration = 3,
                    .samples = {{0, 0.1, 0.1, true}, {0.5, 0.9, 0.2, true}, {1, 0.4, 0.4, false}}};
    Track beyondTheEnd{.duration = 5};
    press(beyondTheEnd, 1.0);
    press(beyondTheEnd, 5.4); // its interval ends before it starts
    press(beyondTheEnd, 6.5);
    struct Case {
        const char* name;
        Track track;
        double fps;
    };
    const Case tracks[] = {
        {"wandering with merged and separate presses",
         wanderingTrack(30.0123, {0.3, 1.0, 4.0, 4.3, 9.0, 15.5, 17.2, 29.9}, 1), 60},
        {"ten minutes", wanderingTrack(600.004, {3, 50, 51, 52, 300, 599.5}, 2), 60},
        {"at 30 keys a second", wanderingTrack(8.5, {2, 6}, 3), 30},
        {"first sample down", firstDown, 60},
        {"presses past the end", beyondTheEnd, 60},
        {"no samples", Track{.duration = 2}, 60},
    };
    const CameraSettings settingsTable[] = {
        {},
        {.followAlways = true},
        {.autoZoom = false},
        {.autoZoom = false, .followAlways = true},
        {.zoom = 3.0},
        {.zoom = 1.3},
        {.zoom = 1.005},
        {.zoom = 1.0},
        {.zoom = 0.5, .followAlways = true},
    };
    for (const Case& c : tracks) {
        for (const CameraSettings& settings : settingsTable) {
            SCOPED_TRACE(std::string(c.name) + ", zoom " + std::to_string(settings.zoom) +
                         (settings.autoZoom ? "" : ", auto zoom off") +
                         (settings.followAlways ? ", following always" : ""));
            const CameraPath reference = referencePlan(c.track, settings, c.fps);
            EXPECT_EQ(firstDifference(plan(c.track, settings, c.fps), reference), -1);

            // The automatic intervals handed in as a list plan the same path.
            std::vector<ZoomEdit> automatic;
            for (const ZoomInterval& interval :
                 CameraPlanner::zoomIntervals(c.track.clickTimes(), c.track.duration)) {
                automatic.push_back({interval.start, interval.end, std::nullopt});
            }
            EXPECT_EQ(firstDifference(plan(c.track, settings, automatic, c.fps), reference), -1);
        }
    }
}

TEST(CameraPlannerHandSetTest, HandSetIntervalsSetTheZoomByTheIntervalInForce) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<ZoomEdit> intervals;
        CameraSettings settings;
    };
    const Case cases[] = {
        {"an empty list: no zoom although the track has presses", {}, {}},
        {"one interval with its own zoom", {{1.0, 5.0, 3.0}}, {}},
        {"one interval with the setting's zoom", {{1.0, 5.0, std::nullopt}}, {.zoom = 2.5}},
        {"a zoom below 1 acts as 1", {{1.0, 5.0, 0.5}}, {}},
        {"a NaN zoom is the setting's", {{1.0, 5.0, nan}}, {.zoom = 1.7}},
        {"unsorted, apart", {{6.0, 7.5, 1.5}, {0.5, 2.0, 3.0}, {3.0, 4.0, std::nullopt}}, {}},
        {"a shorter interval inside a longer one takes over for its span",
         {{1.0, 7.0, 1.5}, {2.0, 3.0, 3.0}},
         {}},
        {"overlapping: the later start wins from its start",
         {{3.0, 6.0, 3.0}, {1.0, 4.0, 1.4}},
         {}},
        {"the same start: the later in the list wins", {{1.0, 4.0, 3.0}, {1.0, 2.0, 1.5}}, {}},
        {"touching ends", {{1.0, 2.0, 3.0}, {2.0, 3.0, 1.5}}, {}},
        {"times that hold nothing are ignored",
         {{nan, 3.0, 3.0}, {2.0, nan, 3.0}, {5.0, 4.0, 3.0}, {1.0, 2.0, 2.0}},
         {}},
        {"following always", {{1.0, 3.0, 1.3}}, {.followAlways = true}},
        {"auto zoom off: nothing zooms, edits or not", {{1.0, 5.0, 3.0}}, {.autoZoom = false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Presses that would zoom automatically, and a cursor resting at (0.2, 0.3).
        Track track{.duration = 8};
        press(track, 0.0, 0.2, 0.3);
        press(track, 6.5, 0.2, 0.3);
        const CameraPath path = plan(track, c.settings, c.intervals);
        const std::vector<OracleKey> expected = oracle(c.intervals, c.settings, track.duration);
        ASSERT_EQ(path.keys.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_NEAR(path.keys[i].z, expected[i].z, 1e-12) << "key " << i;
            ASSERT_NEAR(path.keys[i].cx, expected[i].cx, 1e-12) << "key " << i;
            ASSERT_NEAR(path.keys[i].px, 0.2, 1e-12) << "key " << i;
        }
    }
}

// The oracle above shares the rule with the planner; these are the rule's consequences
// read off single keys.
TEST(CameraPlannerHandSetTest, WhatTheRuleMeansAtChosenTimes) {
    Track track{.duration = 10};
    press(track, 8.0, 0.2, 0.3);
    const auto zAt = [](const CameraPath& path, double t) {
        return path.keys[static_cast<std::size_t>(std::lround(t * 60))].z;
    };

    // Easing toward the interval's own factor, not the setting's; out after it.
    const CameraPath own = plan(track, {.zoom = 1.5}, std::vector<ZoomEdit>{{1.0, 5.0, 3.0}});
    EXPECT_GT(zAt(own, 5.0), 2.9);
    EXPECT_LT(zAt(own, 5.0), 3.0);
    EXPECT_EQ(zAt(own, 0.9), 1.0);
    EXPECT_LT(zAt(own, 7.0), 1.1);
    EXPECT_LT(zAt(own, 9.0), 1.01) << "the press at 8 s no longer zooms";

    // A long interval at 1.5 with a short one at 3.0 inside it: up, then back to 1.5.
    const CameraPath nested =
        plan(track, {}, std::vector<ZoomEdit>{{1.0, 9.0, 1.5}, {3.0, 5.0, 3.0}});
    EXPECT_NEAR(zAt(nested, 2.9), 1.5, 0.01);
    EXPECT_GT(zAt(nested, 5.0), 2.9);
    EXPECT_NEAR(zAt(nested, 8.9), 1.5, 0.01);

    // Order does not matter.
    const std::vector<ZoomEdit> sorted{{0.5, 1.5, 2.0}, {2.0, 3.0, 3.0}, {4.0, 6.0, 1.3}};
    const std::vector<ZoomEdit> shuffled{sorted[2], sorted[0], sorted[1]};
    EXPECT_EQ(plan(track, {}, sorted), plan(track, {}, shuffled));

    // A slight hand-set zoom is followed in full: the centre reaches the cursor although
    // the setting's factor is far larger.
    const CameraPath slight = plan(track, {.zoom = 3.0}, std::vector<ZoomEdit>{{1.0, 6.0, 1.3}});
    const CameraKey settled = slight.keys[static_cast<std::size_t>(6 * 60)];
    EXPECT_NEAR(settled.cx, 0.2, 0.01);
    EXPECT_NEAR(settled.cy, 0.3, 0.01);
}

} // namespace
} // namespace zin
