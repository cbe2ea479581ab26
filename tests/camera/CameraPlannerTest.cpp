// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/CameraPlanner.h"
#include "camera/ExportSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace zin {
namespace {

using CameraPlanner::plan;
using CameraPlanner::zoomIntervals;

// A size mismatch ends only this helper, because a fatal assertion returns from the function it
// sits in. That keeps the indexing below in bounds, and the caller still goes on to its next case.
// The tolerance is needed since 1.0 - 0.7 is not exactly 0.3 in doubles.
void expectIntervals(const std::vector<ZoomInterval>& actual,
                     const std::vector<ZoomInterval>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-12) << i;
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-12) << i;
    }
}

// Each press at t opens [t - 0.7, t + 1.6], cut to the recording, and neighbours join when the gap
// between them is small enough. Presses at 1.0 and 4.0 give [0.3, 2.6] and [3.3, 5.6], 0.7 s
// apart, so they merge; moving the second to 4.3 widens the gap to 1.0 s and they stay separate. A
// NaN press contributes no interval.
TEST(CameraPlannerTest, ZoomIntervalsMergeNearbyPresses) {
    struct Case {
        std::vector<double> clicks;
        double duration;
        std::vector<ZoomInterval> expected;
    };
    const Case cases[] = {
        {{1.0, 4.0}, 10, {{0.3, 5.6}}},
        {{1.0, 4.3}, 10, {{0.3, 2.6}, {3.6, 5.9}}},
        {{9.0}, 10, {{8.3, 10}}},
        {{0.3}, 10, {{0, 1.9}}},
        {{4.0, 1.0}, 10, {{0.3, 5.6}}}, // sorted first
        {{4.3, 9.0, 1.0}, 10, {{0.3, 2.6}, {3.6, 5.9}, {8.3, 10}}},
        {{12.0}, 10, {{11.3, 10}}}, // after the end: empty, end before start
        {{}, 10, {}},
        // Both clipped at the end of the recording.
        {{9.5, 9.9}, 10, {{8.8, 10}}},
        {{1.0, std::nan("")}, 10, {{0.3, 2.6}}},
    };
    for (const Case& c : cases) {
        // Failures inside the helper name only the interval's index, so the trace adds which
        // presses were being tried.
        SCOPED_TRACE(::testing::PrintToString(c.clicks));
        expectIntervals(zoomIntervals(c.clicks, c.duration), c.expected);
    }
    // The expected intervals above are worked out from these three values; changing one means
    // recalculating the table.
    EXPECT_EQ(CameraPlanner::lead, 0.7);
    EXPECT_EQ(CameraPlanner::tail, 1.6);
    EXPECT_EQ(CameraPlanner::mergeGap, 0.9);
}

TEST(CameraPlannerTest, KeyCountFollowsDurationAndRate) {
    struct Case {
        double duration;
        double fps;
        std::size_t keys;
    };
    const Case cases[] = {
        {10, 60, 601}, {0, 60, 2},  {600, 60, 36001}, {0.01, 60, 2},
        {0.02, 60, 3}, {1, 30, 31}, {-3, 60, 2},      {std::nan(""), 60, 2},
    };
    for (const Case& c : cases) {
        const CameraPath path = plan(Track{.duration = c.duration}, CameraSettings{}, c.fps);
        EXPECT_EQ(path.keys.size(), c.keys) << c.duration << " s at " << c.fps;
        EXPECT_EQ(path.fps, c.fps);
    }
    // Duration counts the steps between keys, not the keys: 601 keys at 60 fps span 600 steps,
    // hence 10 s. A path without keys lasts 0 rather than a negative step.
    EXPECT_DOUBLE_EQ(plan(Track{.duration = 10}, {}).duration(), 10.0);
    EXPECT_EQ(CameraPath{}.duration(), 0.0);
}

// The plan written out step by step for one simple case: a press at 0.3 s with the
// cursor resting at (0.2, 0.3), zoom 2, following with the zoom.
TEST(CameraPlannerTest, ZoomEasesInAndCentreFollowsBySmoothstep) {
    // The press at 0.3 s would open [-0.4, 1.9], which is cut to the whole one-second recording,
    // so the zoom is under way from the first key.
    Track track{.duration = 1, .samples = {{0, 0.2, 0.3, false}, {0.3, 0.2, 0.3, true}}};
    const CameraPath path = plan(track, CameraSettings{}, 60);
    ASSERT_EQ(path.keys.size(), 61u);

    const double dt = 1.0 / 60;
    // The share of the remaining distance covered per frame by an exponential filter with a time
    // constant of 0.3 s, about 0.054 at 60 fps.
    const double az = 1 - std::exp(-dt / 0.3);
    double s = 0;
    for (std::size_t i = 0; i < path.keys.size(); ++i) {
        // Smoothing acts on the logarithm of the zoom, starting from 0 (zoom 1), so equal steps
        // are equal ratios. The first key gets s = 0.693 * 0.054 = 0.037, a zoom of about 1.038.
        s += (std::log(2.0) - s) * az; // the interval [0, 1] covers every key
        const double z = std::exp(s);
        // The follow weight goes from 0 at zoom 1 to 1 at zoom 2. At z = 1.5, h is 0.5 and w is
        // 0.5, so the centre is halfway from the middle to the cursor: (0.35, 0.4).
        const double h = std::clamp(z - 1, 0.0, 1.0);
        const double w = h * h * (3 - 2 * h);
        const CameraKey& key = path.keys[i];
        ASSERT_NEAR(key.z, z, 1e-12) << i;
        // The cursor never moves, so both filters sit on it from the start.
        ASSERT_NEAR(key.px, 0.2, 1e-12);
        ASSERT_NEAR(key.py, 0.3, 1e-12);
        ASSERT_NEAR(key.cx, 0.5 * (1 - w) + w * 0.2, 1e-12) << i;
        ASSERT_NEAR(key.cy, 0.5 * (1 - w) + w * 0.3, 1e-12) << i;
    }
    EXPECT_GT(path.keys[0].z, 1.0) << "the first key is one smoothing step into the zoom";
}

// Inside an interval the zoom rises every key, outside it falls (or rests at 1), so
// each key shows whether the plan counted its time as inside one.
TEST(CameraPlannerTest, EveryKeyZoomsExactlyInsideTheIntervals) {
    Track track{.duration = 20};
    for (double press : {1.0, 4.0, 8.2, 9.0, 15.0, 19.9, 25.0}) {
        track.samples.push_back({press, 0.5, 0.5, true});
        // The release 0.02 s later gives each press its own down and up, instead of one button
        // held through the whole track.
        track.samples.push_back({press + 0.02, 0.5, 0.5, false});
    }
    const std::vector<ZoomInterval> intervals = zoomIntervals(track.clickTimes(), 20);
    // [0.3, 5.6], [7.5, 10.6], [14.3, 16.6], [19.2, 20] and the empty [24.3, 20].
    ASSERT_EQ(intervals.size(), 5u);
    const CameraPath path = plan(track, {});
    double previous = 1;
    for (std::size_t i = 0; i < path.keys.size(); ++i) {
        // Some keys fall on an interval's edge, such as key 18 at 0.3 s. There the last bit of
        // this product decides between inside and outside, so rewriting the expression can change
        // the outcome.
        const double t = static_cast<double>(i) * (1.0 / 60);
        const bool inside = std::any_of(intervals.begin(), intervals.end(),
                                        [&](auto& r) { return r.start <= t && t <= r.end; });
        const double z = path.keys[i].z;
        if (inside) {
            // The rise can be strict because the filter approaches its target without arriving:
            // even the longest interval, 5.3 s, leaves a difference a double can still resolve.
            ASSERT_GT(z, previous) << "t = " << t;
        } else {
            // Resting at exactly 1 covers the keys before 0.3 s, where no zoom has begun yet.
            ASSERT_TRUE(z < previous || z == 1) << "t = " << t;
        }
        previous = z;
    }
}

TEST(CameraPlannerTest, ZoomSettingsAndFollowModes) {
    // Cursor sweeping right; one press inside.
    Track track{.duration = 4};
    // Samples come at 60 per second, and the press at i = 90 is at 1.5 s, which gives the interval
    // [0.8, 3.1]. The cursor's y of 0.8 is off the middle, so following shows in both coordinates.
    for (int i = 0; i <= 240; ++i) {
        const double t = i / 60.0;
        track.samples.push_back({t, 0.1 + 0.2 * t, 0.8, i == 90});
    }
    auto maxZ = [](const CameraPath& p) {
        // Starting from 0 makes a path without keys fail the comparisons with 1.0 below.
        double m = 0;
        for (const CameraKey& k : p.keys) {
            m = std::max(m, k.z);
        }
        return m;
    };
    auto centreFixed = [](const CameraPath& p) {
        for (const CameraKey& k : p.keys) {
            // The comparison is exact on purpose: a camera that does not follow has to stay on the
            // middle itself, not merely near it.
            if (k.cx != 0.5 || k.cy != 0.5) {
                return false;
            }
        }
        return true;
    };

    const CameraPath off = plan(track, {.autoZoom = false});
    EXPECT_EQ(maxZ(off), 1.0);
    EXPECT_TRUE(centreFixed(off));

    // At zoom 1 the weight taken from the zoom would be 0, so a moving centre here can only come
    // from followAlways.
    const CameraPath offFollowing = plan(track, {.autoZoom = false, .followAlways = true});
    EXPECT_EQ(maxZ(offFollowing), 1.0);
    EXPECT_FALSE(centreFixed(offFollowing));
    for (const CameraKey& k : offFollowing.keys) {
        EXPECT_LE(k.cx, k.px + 1e-12) << "the follow point trails the drawn cursor";
    }

    // Targets of 1 and below never enlarge the picture, and with no zoom there is no following
    // either.
    for (double zoom : {1.0, 0.5}) {
        const CameraPath flat = plan(track, {.zoom = zoom});
        EXPECT_EQ(maxZ(flat), 1.0) << zoom;
        EXPECT_TRUE(centreFixed(flat)) << zoom;
    }

    const CameraPath slight = plan(track, {.zoom = 1.005});
    EXPECT_GT(maxZ(slight), 1.004);
    EXPECT_LE(maxZ(slight), 1.005);
    EXPECT_TRUE(centreFixed(slight)) << "zoom up to 1.01 never follows";

    const CameraPath zoomed = plan(track, {.zoom = 2.0});
    EXPECT_GT(maxZ(zoomed), 1.9);
    EXPECT_FALSE(centreFixed(zoomed));
    EXPECT_NEAR(zoomed.keys.front().z, 1.0, 1e-12) << "the press at 1.5 s starts zooming at 0.8 s";
    EXPECT_EQ(zoomed.keys.front().cx, 0.5);
    // Key 200 is at 3.33 s, shortly after the interval ends at 3.1 s, and the last key is at 4 s,
    // so both lie on the way out.
    EXPECT_LT(zoomed.keys.back().z, zoomed.keys[200].z) << "zooms out after the interval";
}

TEST(CameraPlannerTest, CursorLookupInterpolatesByTime) {
    // No samples: the neutral position throughout.
    for (const CameraKey& k : plan(Track{.duration = 1}, {}).keys) {
        EXPECT_EQ(k.px, 0.5);
        EXPECT_EQ(k.py, 0.5);
    }
    // One sample: its position for every frame.
    for (const CameraKey& k :
         plan(Track{.duration = 1, .samples = {{0.5, 0.9, 0.1, false}}}, {.autoZoom = false})
             .keys) {
        EXPECT_DOUBLE_EQ(k.px, 0.9);
        EXPECT_DOUBLE_EQ(k.py, 0.1);
    }
    // Samples starting late: the first one's position until then, so the smoothed
    // cursor rests on it exactly.
    const CameraPath late =
        plan(Track{.duration = 2, .samples = {{1.0, 0.8, 0.6, false}, {2.0, 0.0, 0.0, false}}}, {});
    // Exact equality holds because the filter starts on its target and then adds differences of
    // zero. Key 59, at 0.983 s, is the last one before the first sample; by key 120 the cursor is
    // heading for 0.
    EXPECT_EQ(late.keys[0].px, 0.8);
    EXPECT_EQ(late.keys[59].py, 0.6);
    EXPECT_LT(late.keys[120].px, 0.8);

    // Irregular spacing, two samples at the same time, a cursor leaving the area: the
    // drawn cursor is the 0.05 s filter over the interpolation of the samples by time,
    // here found by binary search rather than the planner's forward scan.
    Track track{.duration = 1.5,
                .samples = {{0.0, 0.0, 0.0, false},
                            {0.1, 1.0, 0.2, false},
                            {0.1, 0.5, 0.4, false},
                            {0.13, 0.45, -0.3, false},
                            {0.9, 0.1, 1.4, false},
                            {1.2, 0.3, 0.3, false}}};
    std::vector<double> times;
    for (const CursorSample& s : track.samples) {
        times.push_back(s.t);
    }
    // The sample used is the last one at or before t, so of the two at 0.1 s the later entry wins
    // from that moment on. At t = 0.05 the first of the pair is the target, giving (0.5, 0.1).
    // After the final sample at 1.2 s its position holds until the end.
    auto position = [&](double t) {
        const auto upper = std::upper_bound(times.begin(), times.end(), t);
        const std::size_t k = upper == times.begin() ? 0 : upper - times.begin() - 1;
        const CursorSample& a = track.samples[k];
        if (k + 1 == times.size()) {
            return std::pair{a.x, a.y};
        }
        const CursorSample& b = track.samples[k + 1];
        // Samples sharing a time would divide by zero without the guard, and the clamp holds the
        // first position for times before it.
        const double f = b.t > a.t ? std::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0) : 0.0;
        return std::pair{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
    };
    const CameraPath path = plan(track, {.autoZoom = false});
    const double alpha = 1 - std::exp(-1.0 / 60 / 0.05);
    // The filter starts on the position at time 0, so the first step moves nothing.
    auto [px, py] = position(0);
    for (std::size_t i = 0; i < path.keys.size(); ++i) {
        const auto [x, y] = position(static_cast<double>(i) * (1.0 / 60));
        px += (x - px) * alpha;
        py += (y - py) * alpha;
        ASSERT_NEAR(path.keys[i].px, px, 1e-12) << i;
        ASSERT_NEAR(path.keys[i].py, py, 1e-12) << i;
    }
}

// Positions as large as a double holds plan a view that still shows the picture: the
// cursor is kept within a picture's size past the edges, where it is out of sight, and
// every key is finite. Unclamped, the smoothing overflowed to an endless (black) view.
TEST(CameraPlannerTest, PositionsFarOutsideThePictureStayOutsideAndFinite) {
    // The difference between the largest double and its negative is already infinite, so positions
    // have to be limited before any filter subtracts them.
    const double huge = std::numeric_limits<double>::max();
    const struct {
        const char* name;
        std::vector<CursorSample> samples;
        double px, py; // where the cursor rests at the end
    } cases[] = {
        {"±1e308 alternating",
         {{0, 1e308, -1e308, false}, {0.2, -1e308, 1e308, true}, {0.4, 1e308, -1e308, false}},
         2,
         -1},
        {"largest doubles", {{0, huge, huge, true}, {0.5, -huge, -huge, false}}, -1, -1},
        {"far right, then inside", {{0, 1e300, 0.5, false}, {0.5, 0.25, 0.5, false}}, 0.25, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Following adds the camera centre's own filter to the drawn cursor's, so both paths are
        // tried with the extreme positions.
        for (const bool follow : {false, true}) {
            const CameraPath path =
                plan(Track{.duration = 2, .samples = c.samples}, {.followAlways = follow});
            for (const CameraKey& k : path.keys) {
                ASSERT_TRUE(std::isfinite(k.z) && std::isfinite(k.cx) && std::isfinite(k.cy) &&
                            std::isfinite(k.px) && std::isfinite(k.py));
                EXPECT_GE(std::min(k.px, k.py), -1.0);
                EXPECT_LE(std::max(k.px, k.py), 2.0);
            }
            // The last sample is at most 0.5 s in, leaving at least 1.5 s, or 30 time constants of
            // 0.05 s, for the cursor to settle well within the tolerance.
            EXPECT_NEAR(path.keys.back().px, c.px, 1e-6);
            EXPECT_NEAR(path.keys.back().py, c.py, 1e-6);
        }
    }
}

// Time times fps gives a fractional key index: 0.125 s at 10 fps is 1.25, a quarter of the way
// from the second key to the third, so z is 2.25. Times before the start and NaN give the first
// key; times past the end, infinity included, give the last.
TEST(CameraPlannerTest, AtInterpolatesBetweenKeys) {
    const CameraPath path{
        .fps = 10,
        .keys = {{1, 0.5, 0.5, 0.5, 0.5}, {2, 0.3, 0.7, 0.1, 0.9}, {3, 0.1, 0.9, 0.0, 1.0}}};
    struct Case {
        double t;
        CameraKey expected;
    };
    const Case cases[] = {
        {-1, path.keys[0]},
        {0, path.keys[0]},
        {0.05, {1.5, 0.4, 0.6, 0.3, 0.7}},
        {0.1, path.keys[1]},
        {0.125, {2.25, 0.25, 0.75, 0.075, 0.925}},
        {0.2, path.keys[2]},
        {5, path.keys[2]},
        {std::numeric_limits<double>::infinity(), path.keys[2]},
        {std::nan(""), path.keys[0]},
        {1e300, path.keys[2]},
    };
    for (const Case& c : cases) {
        const CameraKey k = path.at(c.t);
        EXPECT_NEAR(k.z, c.expected.z, 1e-12) << c.t;
        EXPECT_NEAR(k.cx, c.expected.cx, 1e-12) << c.t;
        EXPECT_NEAR(k.cy, c.expected.cy, 1e-12) << c.t;
        EXPECT_NEAR(k.px, c.expected.px, 1e-12) << c.t;
        EXPECT_NEAR(k.py, c.expected.py, 1e-12) << c.t;
    }
    // Without keys the answer is the whole picture, centred, with the cursor in the middle.
    EXPECT_EQ(CameraPath{}.at(3), (CameraKey{1, 0.5, 0.5, 0.5, 0.5}));
}

// The zoom switch and factor pass through unchanged, while followAlways comes from the format:
// true for the default vertical one, false for the other two.
TEST(CameraPlannerTest, SettingsFromExportSettings) {
    ExportSettings settings;
    EXPECT_EQ(settings.camera(), (CameraSettings{true, 2.0, true}));
    settings.format = ExportFormat::horizontal;
    settings.autoZoom = false;
    settings.zoom = 3.5;
    EXPECT_EQ(settings.camera(), (CameraSettings{false, 3.5, false}));
    settings.format = ExportFormat::original;
    EXPECT_FALSE(settings.camera().followAlways);
    // The camera's own defaults do not follow always, unlike those derived from default export
    // settings.
    EXPECT_EQ(CameraSettings{}, (CameraSettings{true, 2.0, false}));
}

} // namespace
} // namespace zin
