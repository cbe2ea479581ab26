// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/CaptureError.h"
#include "capture/source/ContentFilter.h"
#include "capture/source/ScreenFrame.h"
#include "capture/source/StreamConfiguration.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace zin {

class DispatchQueue;
class ScreenStreamEngine;
class Stream;

// What an output takes: the pictures (system audio comes from the sound server's own
// capture, AudioCapture).
enum class StreamOutputType { screen };

// Receives a stream's pictures.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    // On the queue given to Stream::addStreamOutput, one frame at a time. Only changed
    // pictures are delivered, all with status `complete`: a still source delivers
    // nothing. Frames are in presentation-time order and at least the configuration's
    // minimum frame interval apart (less the timer's leeway of 2 ms).
    virtual void didOutputScreenFrame(Stream& stream, const ScreenFrame& frame) = 0;
};

// Hears that a stream stopped by itself.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    // The stream stopped capturing on its own: the display or window is gone
    // (noCaptureSource) or the display connection broke (connectionInterrupted). Called
    // at most once per startCapture, on the stream's own capture thread, never after
    // stopCapture has begun. It may call stopCapture (which then returns at once and
    // leaves the release of the stream's resources to the next stopCapture or the
    // destructor), but must not destroy the stream nor wait for anything that waits for
    // the stream.
    virtual void didStopWithError(Stream& stream, const CaptureError& error) = 0;
};

// A capture of one display or window, delivering opaque BGRx frames of the configured size with
// host-clock presentation times to its outputs.
//
// Threads: construct, addStreamOutput, startCapture and stopCapture from the owner's
// thread (the main thread or a task it started); outputs are called on their queues,
// the delegate on the stream's capture thread. The outputs, their queues and the
// delegate are not owned: they must outlive the stream, or at least the last
// stopCapture (the destructor's included).
class Stream {
public:
    // `delegate` may be null. Nothing runs before startCapture.
    Stream(ContentFilter filter, StreamConfiguration configuration, StreamDelegate* delegate);
    // Stops the capture (see stopCapture).
    ~Stream();

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Adds an output of `type` whose calls run on `queue`. Outputs are added before
    // startCapture. Throws CaptureError alreadyCapturing while capturing.
    void addStreamOutput(StreamOutput& output, StreamOutputType type, DispatchQueue& queue);

    // Connects to the display server, checks the source and starts capturing; returns
    // once capture runs (the first picture follows within one frame interval). Throws
    // CaptureError: invalidParameter for a configuration it cannot honour (size below 1
    // or above 16384, queueDepth outside 3...8, showsCursor),
    // noCaptureSource when the display or window does not exist, noDisplayConnection,
    // failedToStart, alreadyCapturing; for a systemPickedWindow filter, chooserCancelled when
    // the user closes the system's chooser, invalidParameter where there is none. A
    // stream that stopped (by itself or by stopCapture) can be started again.
    void startCapture();

    // Stops capturing and waits until no output or delegate call is running; after it
    // returns none starts any more. Idempotent, never throws; fine on a stream that
    // never started or that stopped by itself. It waits on the outputs' queues, so the
    // caller must not hold a lock that an output takes. Called from inside an output
    // call, that one call is the caller's own and completes after the return.
    void stopCapture();

    const ContentFilter& filter() const { return m_filter; }
    const StreamConfiguration& configuration() const { return m_configuration; }
    // True from a successful startCapture until the stream stops (either way).
    bool isCapturing() const { return m_live.load(std::memory_order_acquire); }

private:
    class Sink;
    struct Output {
        StreamOutput* output;
        DispatchQueue* queue;
    };

    const ContentFilter m_filter;
    const StreamConfiguration m_configuration;
    StreamDelegate* const m_delegate;
    std::vector<Output> m_outputs; // fixed while capturing
    // Guards m_engine and m_outputs against a startCapture/stopCapture pair racing; the
    // delegate's own stopCapture never takes it.
    std::mutex m_control;
    std::atomic<bool> m_live = false;
    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<ScreenStreamEngine> m_engine;
};

} // namespace zin
