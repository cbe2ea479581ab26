#pragma once

#include "platform/AudioCapture.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace zin {

// AudioCapture on PulseAudio (and on PipeWire through pipewire-pulse): one record
// stream, on the default output's monitor ("@DEFAULT_MONITOR@") or on an input, served
// by a threaded mainloop of its own while capturing. The server converts to the
// requested format and hands data over about every 10 ms.
//
// Times: frames are counted from the stream's start (holes the server reports count as
// frames), and frame 0 is placed on the host clock from the arrivals: the earliest host
// time that no buffer of the last 2 s contradicts (a frame never arrives before it was
// captured). So consecutive buffers are exactly contiguous, their times never lie in
// the future, and they are late by no more than the quickest delivery of the last
// seconds (a few milliseconds on a desktop).
//
// The server is never started on demand: when none runs, startCapture fails.
// Threads as AudioCapture; the stream callbacks run on the mainloop's thread and only
// queue work onto the handlers' queue, so they never wait for the caller.
class PulseAudioCapture final : public AudioCapture {
public:
    PulseAudioCapture(AudioCaptureSource source, AudioStreamFormat format);
    ~PulseAudioCapture() override;

    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    void setHandlers(DispatchQueue& queue, BufferHandler onBuffer, StopHandler onStop) override;
    void startCapture() override;
    void stopCapture() override;
    const AudioStreamFormat& format() const override { return m_format; }
    const AudioCaptureSource& source() const override { return m_source; }

private:
    // What queued work needs; shared with it so that work queued before a stop finds it.
    struct Delivery {
        std::atomic<bool> open = false;
        BufferHandler onBuffer;
        StopHandler onStop;
    };
    struct MainloopFree {
        void operator()(pa_threaded_mainloop* mainloop) const;
    };
    struct ContextUnref {
        void operator()(pa_context* context) const;
    };
    struct StreamUnref {
        void operator()(pa_stream* stream) const;
    };

    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamReadable(pa_stream* stream, std::size_t bytes, void* self);
    // On the mainloop thread: times `bytes` (frames from `firstFrame` on) and queues them.
    void deliver(std::int64_t firstFrame, std::vector<std::byte> bytes);
    // On the mainloop thread: hand a stop by itself to the queue, once.
    void reportStop(const CaptureError& error);
    // Ends the capture and releases every PulseAudio object; waits for the queue.
    void tearDown();

    const AudioCaptureSource m_source;
    const AudioStreamFormat m_format;
    DispatchQueue* m_queue = nullptr;
    BufferHandler m_onBuffer;
    StopHandler m_onStop;

    // Set by startCapture before the mainloop runs, read by its thread.
    std::shared_ptr<Delivery> m_delivery;
    bool m_stopReported = false; // mainloop thread while it runs
    // Mainloop thread while it runs: frames read so far, and (arrival, bound on frame
    // 0's host time) in nanoseconds for the window, bounds increasing.
    std::int64_t m_framesRead = 0;
    std::deque<std::pair<std::int64_t, std::int64_t>> m_anchorBounds;

    std::unique_ptr<pa_threaded_mainloop, MainloopFree> m_mainloop;
    std::unique_ptr<pa_context, ContextUnref> m_context;
    std::unique_ptr<pa_stream, StreamUnref> m_stream;
};

} // namespace zin
