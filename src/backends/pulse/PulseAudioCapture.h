// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/AudioCapture.h"
#include "capture/source/AudioCaptureClock.h"
#include "capture/source/HandlerGate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace zin {

// The sound server of PulseAudio and PipeWire desktops (pipewire-pulse).
class PulseSoundServer final : public SoundServer {
public:
    const char* name() const override { return "pulse"; }
    std::unique_ptr<AudioCapture> makeCapture(AudioCaptureSource source,
                                              AudioStreamFormat format) override;
    std::optional<AudioInputDevice> defaultInputDevice(std::chrono::milliseconds timeout,
                                                       const std::string& server) override;
    AudioInputAccess inputAccess(const std::string& device, std::chrono::milliseconds timeout,
                                 const std::string& server) override;
    bool play(std::span<const std::int16_t> samples) override;
};

// AudioCapture on PulseAudio (and on PipeWire through pipewire-pulse): one record
// stream, on the default output's monitor ("@DEFAULT_MONITOR@") or on an input, served
// by a threaded mainloop of its own while capturing. The server converts to the
// requested format and hands data over about every 10 ms.
//
// Times: frames are counted from the stream's start (holes the server reports count as
// frames) and placed on the host clock by AudioCaptureClock from when they arrive, so
// after the first second consecutive buffers follow each other to within a hundredth
// of a millisecond (besides the holes), and a buffer is late by no more than the
// quickest delivery of the last seconds (a few milliseconds on a desktop).
//
// A start that throws has reported nothing: the capture counts as running (and a stop
// by itself is reported) only from the moment its stream is ready.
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

    // The handler calls of the current run: opened by startCapture before the mainloop
    // runs, posted to by its thread.
    HandlerGate m_gate;
    // Under the mainloop's lock: set by startCapture once the stream is ready; a stop
    // by itself is reported only while it is set.
    bool m_running = false;
    bool m_stopReported = false; // mainloop thread while it runs
    // Mainloop thread while it runs: frames read so far, and their host times.
    std::int64_t m_framesRead = 0;
    AudioCaptureClock m_clock;

    std::unique_ptr<pa_threaded_mainloop, MainloopFree> m_mainloop;
    std::unique_ptr<pa_context, ContextUnref> m_context;
    std::unique_ptr<pa_stream, StreamUnref> m_stream;
};

} // namespace zin
