// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/DispatchQueue.h"
#include "base/MediaTime.h"
#include "capture/source/ButtonMonitor.h"
#include "capture/source/PointerMonitor.h"
#include "capture/source/ShareableContent.h"
#include "recording/Track.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zin {

// Records, while a recording runs, where the pointer is relative to the recorded area
// and whether the left button is held: the `samples` of the track file.
//
// Every 16 ms (leeway 2 ms) a tick on the queue "zin.plio.cursor" reads the pointer and
// the area and appends CursorSample{t, x, y, down} with
//   t = seconds since `origin` on the host clock (no sample while t < 0),
//   x = (pointer x - area minX) / area width, y likewise (not clamped),
//   down = the left button is held, or was pressed at any moment since the previous
//          tick (a click shorter than a tick still shows in one sample).
// A tick that cannot read the pointer, or finds an area without width or height, takes
// no sample; the gap shows only as a larger step in t.
//
// Where the backend reports the pointer only with the pictures of its stream
// (CaptureAbilities::Pointer::withFrames), the recorder hands each frame's cursor to
// framePointer(); the ticks then read the latest position handed over (none before the
// first). Such a stream reports no buttons: `down` comes from the ButtonMonitor the
// sampler was given (read at each tick that has a position, so a press before the first
// position shows in the first sample), else it is false. The ticks keep their own 16 ms
// pace whatever the frames' pace.
//
// Owned by the screen recorder, one per recording.
class CursorSampler {
public:
    // The recorded area now, in the global display space (ScreenRect). Called on the
    // sampler's queue at every tick.
    using Bounds = std::function<ScreenRect()>;

    // The pointer comes from the platform's PointerMonitor, connected here; when the
    // display cannot be reached the sampler takes no samples. Nothing runs yet.
    explicit CursorSampler(Bounds bounds);
    // The same with the given pointer source (null: no samples).
    CursorSampler(Bounds bounds, std::unique_ptr<PointerMonitor> pointer);
    // A sampler whose positions come from the frames (see framePointer), not from a
    // PointerMonitor, and whose `down` comes from `buttons` (null: never down).
    static std::unique_ptr<CursorSampler>
    fromFrames(Bounds bounds, std::unique_ptr<ButtonMonitor> buttons = nullptr);
    // Stops the timer; a tick that is running finishes first.
    ~CursorSampler();

    CursorSampler(const CursorSampler&) = delete;
    CursorSampler& operator=(const CursorSampler&) = delete;

    // Starts sampling with `origin` (host clock: the presentation time of the first
    // written video frame) as time zero; the first tick is immediate. Once per sampler:
    // later calls are ignored. Any thread (the recorder calls it on its video queue while
    // holding its own lock: it takes only this sampler's lock, briefly).
    void start(MediaTime origin);

    // Ends sampling and returns every sample taken, in order. Waits for a tick that is
    // running. Never blocks otherwise; fine without start (empty list) and more than
    // once (the same samples again). Any thread except from inside the Bounds callback.
    std::vector<CursorSample> stop();

    // The pointer's position (global display space) as the latest frame reports it; the
    // next ticks sample it. Ignored by a sampler not made with fromFrames. Any thread
    // (the recorder calls it on its video queue while holding its own lock: it takes only
    // a lock of this sampler's, briefly).
    void framePointer(Point position);

    // The samples taken so far from index `first` on (none when there are not more).
    // Any thread; takes only this sampler's lock, briefly.
    std::vector<CursorSample> samplesFrom(std::size_t first);

private:
    class LatestPointer;

    void tick();

    // Declared first, destroyed last: its thread outlives every member a tick uses.
    DispatchQueue m_queue{"zin.plio.cursor"};
    const Bounds m_bounds;
    // Used by ticks only (on m_queue).
    const std::unique_ptr<PointerMonitor> m_pointer;
    // m_pointer itself when the sampler is fed by frames, else null.
    LatestPointer* m_latest = nullptr;
    // Written by start before the timer exists, read only by ticks.
    MediaTime m_origin = MediaTime::zero();

    std::mutex m_lock; // guards m_samples, m_timer and m_started
    std::vector<CursorSample> m_samples;
    std::shared_ptr<DispatchTimer> m_timer;
    bool m_started = false;
};

// The bounds of window `windowID` now (its frame as Window::frame gives it), or
// `fallback` when the server does not report the window (closed) or reports it without
// width. Any thread; one round trip to the display server.
ScreenRect currentWindowBounds(std::uint32_t windowID, ScreenRect fallback);

} // namespace zin
