// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/Stream.h"

#include "base/DispatchQueue.h"
#include "capture/source/ScreenCaptureBackend.h"

#include <string>

namespace zin {

namespace {

constexpr int kMaxFrameSide = 16384;

} // namespace

// Hands the engine's results to the handlers' queue, dropping everything once the
// stream is no longer live.
class Stream::Sink final : public ScreenStreamSink {
public:
    explicit Sink(Stream& stream)
        : m_stream(stream) {}

    void deliverFrame(const ScreenFrame& frame) override {
        if (!m_stream.m_live.load(std::memory_order_acquire) || !m_stream.m_onFrame) {
            return;
        }
        m_stream.m_gate.post([&onFrame = m_stream.m_onFrame, frame] { onFrame(frame); });
    }

    void streamStopped(const CaptureError& error) override {
        bool live = true;
        if (!m_stream.m_live.compare_exchange_strong(live, false, std::memory_order_acq_rel)) {
            return; // stopCapture came first: the owner already knows
        }
        if (m_stream.m_onStop) {
            m_stream.m_gate.post([&onStop = m_stream.m_onStop, error] { onStop(error); });
        }
    }

private:
    Stream& m_stream;
};

Stream::Stream(ContentFilter filter, StreamConfiguration configuration)
    : m_filter(std::move(filter))
    , m_configuration(configuration)
    , m_sink(std::make_unique<Sink>(*this)) {}

Stream::~Stream() {
    stopCapture();
}

void Stream::setHandlers(DispatchQueue& queue, FrameHandler onFrame, StopHandler onStop) {
    std::lock_guard lock(m_control);
    if (m_live.load(std::memory_order_acquire)) {
        throw CaptureError(CaptureErrorCode::alreadyCapturing,
                           "A stream's handlers cannot change while it captures.");
    }
    m_queue = &queue;
    m_onFrame = std::move(onFrame);
    m_onStop = std::move(onStop);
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
    if (m_queue != nullptr) {
        m_gate.open(*m_queue);
    }
    // Live before the engine starts: its first frame may come before startStream returns.
    m_live.store(true, std::memory_order_release);
    try {
        m_engine = ScreenCaptureBackend::shared().startStream(m_filter, m_configuration, *m_sink);
    } catch (...) {
        m_live.store(false, std::memory_order_release);
        m_gate.shut();
        throw;
    }
}

void Stream::stopCapture() {
    m_live.store(false, std::memory_order_release);
    m_gate.shut();
    if (m_queue != nullptr && m_queue->isCurrent()) {
        // From a handler: nothing more is delivered; the engine goes at the owner's
        // next stopCapture or the destructor (the owner may be waiting in one for this
        // very call to return).
        return;
    }
    std::lock_guard lock(m_control);
    // Destroying the engine waits for its thread, including a stop notification already
    // queued there (it finds the stream no longer live and stays silent).
    m_engine.reset();
    // A handler call already running returns before this does.
    m_gate.drain();
}

} // namespace zin
