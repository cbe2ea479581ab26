// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/CaptureError.h"
#include "capture/source/ContentFilter.h"
#include "capture/source/HandlerGate.h"
#include "capture/source/ScreenFrame.h"
#include "capture/source/StreamConfiguration.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zin {

class DispatchQueue;
class ScreenStreamEngine;

// A capture of one display or window, delivering opaque BGRx frames of the configured size with
// host-clock presentation times to its owner's handlers.
//
// Threads: construct, setHandlers, startCapture and stopCapture from the owner's thread
// (the main thread or a task it started), one at a time. The handlers run on the queue
// given to setHandlers, one call at a time. The queue is not owned: it must outlive the
// last stopCapture (the destructor's included).
class Stream {
public:
    // Nothing runs before startCapture.
    Stream(ContentFilter filter, StreamConfiguration configuration);
    // Stops the capture (see stopCapture).
    ~Stream();

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // One picture. Only changed pictures are delivered, all with status `complete`: a
    // still source delivers nothing. Frames are in presentation-time order and at least
    // the configuration's minimum frame interval apart (less the timer's leeway of 2 ms).
    using FrameHandler = std::function<void(const ScreenFrame& frame)>;
    // The stream stopped capturing on its own: the display or window is gone
    // (noCaptureSource), the display connection broke (connectionInterrupted) or the
    // desktop ended the cast (endedByDesktop). Called at most once per startCapture,
    // after the frames delivered before it, never after stopCapture has begun; by then
    // isCapturing() is false. It may call stopCapture.
    using StopHandler = std::function<void(const CaptureError& error)>;

    // Before startCapture; either handler may be empty. Throws CaptureError
    // alreadyCapturing while capturing.
    void setHandlers(DispatchQueue& queue, FrameHandler onFrame, StopHandler onStop);

    // Connects to the display server, checks the source and starts capturing; returns
    // once capture runs (the first picture follows within one frame interval). Throws
    // CaptureError: invalidParameter for a configuration it cannot honour (size below 1
    // or above 16384, queueDepth outside 3...8, showsCursor),
    // noCaptureSource when the display or window does not exist, noDisplayConnection,
    // failedToStart, alreadyCapturing; for a systemPickedWindow filter, chooserCancelled when
    // the user closes the system's chooser, invalidParameter where there is none. A
    // stream that stopped (by itself or by stopCapture) can be started again. Without
    // handlers the pictures go nowhere.
    void startCapture();

    // Stops capturing and waits until no handler call is running; after it returns none
    // starts any more. Idempotent, never throws; fine on a stream that never started or
    // that stopped by itself. It waits on the handlers' queue, so the caller must not
    // hold a lock that a handler takes. Called from inside a handler call it does not
    // wait (that one call is the caller's own and completes after the return) and leaves
    // the release of the stream's resources to the next stopCapture or the destructor.
    void stopCapture();

    const ContentFilter& filter() const { return m_filter; }
    const StreamConfiguration& configuration() const { return m_configuration; }
    // True from a successful startCapture until the stream stops (either way).
    bool isCapturing() const { return m_live.load(std::memory_order_acquire); }

private:
    class Sink;

    const ContentFilter m_filter;
    const StreamConfiguration m_configuration;
    DispatchQueue* m_queue = nullptr;
    FrameHandler m_onFrame;
    StopHandler m_onStop;
    HandlerGate m_gate; // the handler calls of the current run
    // Guards m_engine against a startCapture/stopCapture pair racing.
    std::mutex m_control;
    std::atomic<bool> m_live = false;
    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<ScreenStreamEngine> m_engine;
};

} // namespace zin
