// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/Stream.h"

#include "base/DispatchQueue.h"
#include "capture/source/ScreenCaptureBackend.h"

#include <string>

namespace zin {

namespace {

constexpr int kMaxFrameSide = 16384;

// The stream whose delegate is being called on this thread: its stopCapture must not
// wait for the engine, since the engine is waiting for the delegate to return.
thread_local const Stream* t_notifyingStream = nullptr;

} // namespace

// Hands the engine's results to the outputs' queues and the delegate, dropping
// everything once the stream is no longer live.
class Stream::Sink final : public ScreenStreamSink {
public:
    explicit Sink(Stream& stream)
        : m_stream(stream) {}

    void deliverFrame(const ScreenFrame& frame) override {
        if (!m_stream.m_live.load(std::memory_order_acquire)) {
            return;
        }
        for (const Output& o : m_stream.m_outputs) {
            o.queue->async([this, output = o.output, frame] {
                // A frame queued just before a stop is dropped: stopCapture promises
                // that no output call starts after it returned.
                if (m_stream.m_live.load(std::memory_order_acquire)) {
                    output->didOutputScreenFrame(m_stream, frame);
                }
            });
        }
    }

    void streamStopped(const CaptureError& error) override {
        bool live = true;
        if (!m_stream.m_live.compare_exchange_strong(live, false, std::memory_order_acq_rel)) {
            return; // stopCapture came first: the owner already knows
        }
        if (m_stream.m_delegate) {
            t_notifyingStream = &m_stream;
            m_stream.m_delegate->didStopWithError(m_stream, error);
            t_notifyingStream = nullptr;
        }
    }

private:
    Stream& m_stream;
};

Stream::Stream(ContentFilter filter, StreamConfiguration configuration, StreamDelegate* delegate)
    : m_filter(std::move(filter))
    , m_configuration(configuration)
    , m_delegate(delegate)
    , m_sink(std::make_unique<Sink>(*this)) {}

Stream::~Stream() {
    stopCapture();
}

void Stream::addStreamOutput(StreamOutput& output, StreamOutputType type, DispatchQueue& queue) {
    (void)type; // the only type there is
    std::lock_guard lock(m_control);
    if (m_live.load(std::memory_order_acquire)) {
        throw CaptureError(CaptureErrorCode::alreadyCapturing,
                           "Outputs cannot be added to a stream while it captures.");
    }
    m_outputs.push_back({&output, &queue});
}

void Stream::startCapture() {
    const StreamConfiguration& c = m_configuration;
    auto invalid = [](const std::string& what) {
        return CaptureError(CaptureErrorCode::invalidParameter,
                            "Invalid screen stream configuration: " + what + ".");
    };
    if (c.width < 0 || c.height < 0 || c.width > kMaxFrameSide || c.height > kMaxFrameSide ||
        (c.width == 0) != (c.height == 0)) {
        throw invalid("frame size " + std::to_string(c.width) + "x" + std::to_string(c.height));
    }
    if (c.queueDepth < 3 || c.queueDepth > 8) {
        throw invalid("queue depth " + std::to_string(c.queueDepth) + " (3 to 8)");
    }
    if (c.showsCursor) {
        throw invalid("the cursor is never drawn into the pictures");
    }
    if (m_filter.kind == ContentFilter::Kind::window && m_filter.window.windowID == 0) {
        throw CaptureError(CaptureErrorCode::noCaptureSource, "No window to capture.");
    }

    std::lock_guard lock(m_control);
    if (m_live.load(std::memory_order_acquire)) {
        throw CaptureError(CaptureErrorCode::alreadyCapturing, "The stream is already capturing.");
    }
    // What is left of a run that stopped by itself.
    m_engine.reset();
    // Live before the engine starts: its first frame may come before startStream returns.
    m_live.store(true, std::memory_order_release);
    try {
        m_engine = ScreenCaptureBackend::shared().startStream(m_filter, m_configuration, *m_sink);
    } catch (...) {
        m_live.store(false, std::memory_order_release);
        throw;
    }
}

void Stream::stopCapture() {
    m_live.store(false, std::memory_order_release);
    if (t_notifyingStream == this) {
        return;
    }
    std::lock_guard lock(m_control);
    // Destroying the engine waits for its thread, including a stop notification already
    // queued there (it finds the stream no longer live and stays silent).
    m_engine.reset();
    // Frames queued on the outputs' queues before that find the stream no longer live;
    // waiting for each queue once makes sure none is still running.
    for (const Output& o : m_outputs) {
        o.queue->sync([] {});
    }
}

} // namespace zin
