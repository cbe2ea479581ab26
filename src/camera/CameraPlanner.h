// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/CameraPath.h"
#include "camera/CameraSettings.h"
#include "recording/RecordingEdits.h"
#include "recording/Track.h"

#include <span>
#include <vector>

namespace zin {

// A span of time in seconds, inclusive at both ends, during which the camera zooms in.
// `end` lies before `start` for a press after the end of the recording; no time falls
// into such an interval.
struct ZoomInterval {
    double start = 0;
    double end = 0;
    bool operator==(const ZoomInterval&) const = default;
};

// Turns a cursor track into a camera path: zoom eases in around presses (log scale,
// time constant 0.3 s), the view centre slides toward a doubly smoothed cursor as the
// zoom progresses (or always, with followAlways), and the drawn cursor trails the
// real one by 0.05 s. Pure functions of their arguments; any thread.
namespace CameraPlanner {

inline constexpr double lead = 0.7;     // a press's interval starts this long before it (s)
inline constexpr double tail = 1.6;     // and ends this long after it (s)
inline constexpr double mergeGap = 0.9; // an interval starting closer than this to the
                                        // previous one's end joins it (s)

// One interval per press, [c - lead, c + tail] clipped to [0, duration], presses taken
// in ascending order and merged as above. Press times that are NaN are ignored.
std::vector<ZoomInterval> zoomIntervals(std::span<const double> clicks, double duration);

// The path at `fps` keys per second (positive): max(ceil(duration * fps) + 1, 2) keys
// from track.duration, zooming on the automatic intervals, zoomIntervals() of the
// track's presses, each to settings.zoom. One pass over the keys; the sample lookup
// only moves forward. A duration that is negative or not finite plans like duration
// 0. The caller bounds the duration (PlioRecording::load refuses tracks longer than
// their movie): the key list is allocated up front. Sample positions are taken within
// [-1, 2] (up to a whole picture beyond each edge), so a position far outside the
// picture is still outside but cannot overflow the smoothing into an endless view.
CameraPath plan(const Track& track, const CameraSettings& settings, double fps = 60);

// The same path zooming on intervals set by hand instead of the automatic ones (an
// empty list: no zoom anywhere). With settings.autoZoom off nothing zooms, whatever
// the list. Inside an interval the zoom eases toward the interval's own factor
// (settings.zoom when it has none or a NaN one; below 1 acts as 1) with the same easing
// as the automatic zoom, and the view follows the cursor in proportion to how far the
// zoom has gone toward that factor (after an interval, toward the factor of the one it
// left).
//
// The list may be in any order and its intervals may overlap: at each time the
// interval that started last among those holding the time sets the zoom, so a shorter
// interval inside a longer one takes over for its own span and the longer one resumes
// after it; of intervals starting at the same time the later in the list wins.
// Intervals with a NaN end or start, and those ending before they start, hold no time.
// Sorting the list costs n log n; each key costs the same as with automatic intervals.
CameraPath plan(const Track& track, const CameraSettings& settings,
                std::span<const ZoomEdit> handSet, double fps = 60);

} // namespace CameraPlanner

} // namespace zin
