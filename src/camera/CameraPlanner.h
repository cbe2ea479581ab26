#pragma once

#include "camera/CameraPath.h"
#include "camera/CameraSettings.h"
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
// from track.duration. One pass over the keys; the sample lookup only moves forward.
// A duration that is negative or not finite plans like duration 0. The caller bounds
// the duration (PlioRecording::load refuses tracks longer than their movie): the key
// list is allocated up front.
CameraPath plan(const Track& track, const CameraSettings& settings, double fps = 60);

} // namespace CameraPlanner

} // namespace zin
