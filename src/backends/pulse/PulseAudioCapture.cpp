// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/pulse/PulseAudioCapture.h"

#include "base/DispatchQueue.h"
#include "base/HostClock.h"
#include "capture/source/OwnPlayback.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zin {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kClientName = "ZinPlio";
// How long connecting and opening the stream may take before startCapture gives up.
constexpr auto kStartTimeout = 3s;
// Buffers of 10 ms: small enough that the writer's real-time queue stays short and the
// times stay close to the clock.
constexpr pa_usec_t kFragmentMicroseconds = 10'000;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

pa_sample_spec sampleSpec(const AudioStreamFormat& format) {
    pa_sample_spec spec{};
    spec.format =
        format.sampleFormat == AudioSampleFormat::int16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
    spec.rate = std::uint32_t(format.sampleRate);
    spec.channels = std::uint8_t(format.channels);
    return spec;
}

pa_buffer_attr bufferAttributes(const pa_sample_spec& spec) {
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(-1);
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentMicroseconds, &spec));
    return attr;
}

// The server sizes its buffering to the fragment asked for.
constexpr auto kRecordFlags = PA_STREAM_ADJUST_LATENCY;

std::string pulseError(const char* what, int error) {
    return std::string(what) + ": " + pa_strerror(error);
}

// libpulse's notation for "the desktop's own server" is no address at all.
const char* serverAddress(const std::string& server) {
    return server.empty() ? nullptr : server.c_str();
}

// A short-lived connection for questions asked from the caller's thread: a plain
// mainloop run here, never longer than the deadline.
class Probe {
public:
    Probe(Clock::time_point deadline, const std::string& server)
        : m_deadline(deadline)
        , m_loop(pa_mainloop_new()) {
        if (!m_loop) {
            return;
        }
        m_context.reset(pa_context_new(pa_mainloop_get_api(m_loop.get()), kClientName));
        if (m_context && pa_context_connect(m_context.get(), serverAddress(server),
                                            PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            m_context.reset();
        }
    }
    ~Probe() {
        if (m_context) {
            pa_context_disconnect(m_context.get());
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    pa_context* context() const { return m_context.get(); }

    // Runs the loop until `done` holds; false when the deadline came first.
    template <class Predicate>
    bool runUntil(Predicate done) {
        while (!done()) {
            const auto left = m_deadline - Clock::now();
            if (left <= 0ns) {
                return false;
            }
            const auto slice = std::min<Clock::duration>(left, 50ms);
            if (pa_mainloop_prepare(
                    m_loop.get(),
                    int(std::chrono::duration_cast<std::chrono::microseconds>(slice).count())) <
                    0 ||
                pa_mainloop_poll(m_loop.get()) < 0 || pa_mainloop_dispatch(m_loop.get()) < 0) {
                return false;
            }
        }
        return true;
    }

    bool connected() {
        if (!m_context) {
            return false;
        }
        return runUntil([&] {
                   return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get())) ||
                          pa_context_get_state(m_context.get()) == PA_CONTEXT_READY;
               }) &&
               pa_context_get_state(m_context.get()) == PA_CONTEXT_READY;
    }

    // Runs `operation` (which the caller's callback completes) to its end.
    bool finish(pa_operation* operation) {
        if (!operation) {
            return false;
        }
        const bool done = runUntil([&] {
            return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get()));
        });
        if (!done) {
            pa_operation_cancel(operation);
        }
        const bool ok = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done && ok;
    }

private:
    struct LoopFree {
        void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
    };
    struct ContextUnref {
        void operator()(pa_context* context) const { pa_context_unref(context); }
    };

    Clock::time_point m_deadline;
    std::unique_ptr<pa_mainloop, LoopFree> m_loop;
    std::unique_ptr<pa_context, ContextUnref> m_context;
};

} // namespace

void PulseAudioCapture::MainloopFree::operator()(pa_threaded_mainloop* mainloop) const {
    pa_threaded_mainloop_free(mainloop);
}

void PulseAudioCapture::ContextUnref::operator()(pa_context* context) const {
    pa_context_unref(context);
}

void PulseAudioCapture::StreamUnref::operator()(pa_stream* stream) const {
    pa_stream_unref(stream);
}

std::unique_ptr<AudioCapture> PulseSoundServer::makeCapture(AudioCaptureSource source,
                                                            AudioStreamFormat format) {
    return std::make_unique<PulseAudioCapture>(std::move(source), format);
}

PulseAudioCapture::PulseAudioCapture(AudioCaptureSource source, AudioStreamFormat format)
    : m_source(std::move(source))
    , m_format(format)
    , m_clock(format.sampleRate) {
    if (!format.isValid() || format.channels > int(PA_CHANNELS_MAX)) {
        throw std::invalid_argument("unsupported audio capture format");
    }
}

PulseAudioCapture::~PulseAudioCapture() {
    tearDown();
}

void PulseAudioCapture::setHandlers(DispatchQueue& queue, BufferHandler onBuffer,
                                    StopHandler onStop) {
    m_queue = &queue;
    m_onBuffer = std::move(onBuffer);
    m_onStop = std::move(onStop);
}

void PulseAudioCapture::startCapture() {
    if (m_mainloop) {
        throw CaptureError(CaptureErrorCode::alreadyCapturing, "the sound capture already runs");
    }
    if (!m_queue) {
        throw CaptureError(CaptureErrorCode::invalidParameter,
                           "the sound capture has no queue for its buffers");
    }
    // Buffers read from here on are delivered; a failed start shuts the run again.
    m_gate.open(*m_queue);
    m_running = false;
    m_stopReported = false;
    m_framesRead = 0;
    m_clock.reset();

    m_mainloop.reset(pa_threaded_mainloop_new());
    if (!m_mainloop) {
        throw CaptureError(CaptureErrorCode::failedToStart, "no sound server mainloop");
    }
    pa_threaded_mainloop* mainloop = m_mainloop.get();
    m_context.reset(pa_context_new(pa_threaded_mainloop_get_api(mainloop), kClientName));
    if (!m_context) {
        tearDown();
        throw CaptureError(CaptureErrorCode::failedToStart, "no sound server context");
    }
    pa_context_set_state_callback(m_context.get(), &PulseAudioCapture::contextStateChanged, this);
    // Never start a sound server on demand: a recording must not depend on one that
    // this process spawned and that ends with it.
    if (pa_context_connect(m_context.get(), serverAddress(m_source.server), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        const int error = pa_context_errno(m_context.get());
        tearDown();
        throw CaptureError(CaptureErrorCode::noDisplayConnection,
                           pulseError("the sound server cannot be reached", error));
    }
    if (pa_threaded_mainloop_start(mainloop) < 0) {
        tearDown();
        throw CaptureError(CaptureErrorCode::failedToStart,
                           "the sound server thread did not start");
    }

    const auto deadline = Clock::now() + kStartTimeout;
    // Waits with the mainloop locked, letting its thread run in between. The state
    // callbacks also signal, but a server that never answers must not hold start up.
    const auto waitLocked = [&](auto done) {
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            pa_threaded_mainloop_unlock(mainloop);
            std::this_thread::sleep_for(2ms);
            pa_threaded_mainloop_lock(mainloop);
        }
        return true;
    };

    pa_threaded_mainloop_lock(mainloop);
    pa_context* context = m_context.get();
    const bool reached = waitLocked([&] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!reached || pa_context_get_state(context) != PA_CONTEXT_READY) {
        const int error = reached ? pa_context_errno(context) : PA_ERR_TIMEOUT;
        pa_threaded_mainloop_unlock(mainloop);
        tearDown();
        throw CaptureError(CaptureErrorCode::noDisplayConnection,
                           pulseError("the sound server cannot be reached", error));
    }

    const pa_sample_spec spec = sampleSpec(m_format);
    const bool system = m_source.kind == AudioCaptureSource::Kind::systemOutput;
    m_stream.reset(pa_stream_new(context, system ? "ZinPlio system audio" : "ZinPlio microphone",
                                 &spec, nullptr));
    if (!m_stream) {
        const int error = pa_context_errno(context);
        pa_threaded_mainloop_unlock(mainloop);
        tearDown();
        throw CaptureError(CaptureErrorCode::failedToStart,
                           pulseError("the sound capture cannot be made", error));
    }
    pa_stream* stream = m_stream.get();
    pa_stream_set_state_callback(stream, &PulseAudioCapture::streamStateChanged, this);
    pa_stream_set_read_callback(stream, &PulseAudioCapture::streamReadable, this);
    const pa_buffer_attr attr = bufferAttributes(spec);
    const char* device = system                    ? "@DEFAULT_MONITOR@"
                         : m_source.device.empty() ? nullptr
                                                   : m_source.device.c_str();
    int error = 0;
    if (pa_stream_connect_record(stream, device, &attr, kRecordFlags) < 0) {
        error = pa_context_errno(context);
    } else {
        const bool settled = waitLocked([&] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) {
            error = PA_ERR_TIMEOUT;
        } else if (pa_stream_get_state(stream) != PA_STREAM_READY) {
            error = pa_context_errno(context);
        }
    }
    // Still under the lock: a failure the mainloop thread sees from here on is a stop
    // by itself; one it saw before (while this start was still deciding) was not.
    m_running = error == 0;
    pa_threaded_mainloop_unlock(mainloop);
    if (error != 0) {
        tearDown();
        throw CaptureError(error == PA_ERR_NOENTITY ? CaptureErrorCode::noCaptureSource
                                                    : CaptureErrorCode::failedToStart,
                           pulseError("the sound capture did not start", error));
    }
}

void PulseAudioCapture::stopCapture() {
    tearDown();
}

void PulseAudioCapture::tearDown() {
    m_gate.shut();
    if (m_mainloop) {
        pa_threaded_mainloop* mainloop = m_mainloop.get();
        pa_threaded_mainloop_lock(mainloop);
        m_running = false;
        // Only requests are sent here; nothing waits for the server's answer, so a
        // server that hangs or went away cannot hold the stop up.
        if (m_stream) {
            pa_stream_set_read_callback(m_stream.get(), nullptr, nullptr);
            pa_stream_set_state_callback(m_stream.get(), nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream.get()))) {
                pa_stream_disconnect(m_stream.get());
            }
        }
        if (m_context) {
            pa_context_set_state_callback(m_context.get(), nullptr, nullptr);
            pa_context_disconnect(m_context.get());
        }
        pa_threaded_mainloop_unlock(mainloop);
        pa_threaded_mainloop_stop(mainloop);
    }
    m_stream.reset();
    m_context.reset();
    m_mainloop.reset();
    // A handler call already running finishes before this returns.
    m_gate.drain();
}

void PulseAudioCapture::contextStateChanged(pa_context* context, void* self) {
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        if (capture->m_stream && pa_stream_get_state(capture->m_stream.get()) == PA_STREAM_READY) {
            capture->reportStop(CaptureError(
                CaptureErrorCode::connectionInterrupted,
                pulseError("the connection to the sound server broke", pa_context_errno(context))));
        }
    }
    pa_threaded_mainloop_signal(capture->m_mainloop.get(), 0);
}

void PulseAudioCapture::streamStateChanged(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        pa_context* context = pa_stream_get_context(stream);
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            // The server ended this stream alone: its device went away.
            capture->reportStop(
                CaptureError(CaptureErrorCode::noCaptureSource,
                             pulseError("the sound device went away", pa_context_errno(context))));
        } else {
            capture->reportStop(CaptureError(
                CaptureErrorCode::connectionInterrupted,
                pulseError("the connection to the sound server broke", pa_context_errno(context))));
        }
    }
    pa_threaded_mainloop_signal(capture->m_mainloop.get(), 0);
}

void PulseAudioCapture::reportStop(const CaptureError& error) {
    if (!m_running || m_stopReported || !m_gate.isOpen()) {
        return;
    }
    m_stopReported = true;
    if (m_onStop) {
        m_gate.post([this, error] { m_onStop(error); });
    }
}

void PulseAudioCapture::streamReadable(pa_stream* stream, std::size_t, void* self) {
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const std::size_t bytesPerFrame = std::size_t(capture->m_format.bytesPerFrame());
    // Everything readable now goes out as one buffer: the server hands its data over in
    // pieces of its own memory blocks, often only a few frames long.
    std::vector<std::byte> gathered;
    std::int64_t firstFrame = capture->m_framesRead;
    const auto flush = [&] {
        if (!gathered.empty()) {
            capture->deliver(firstFrame, std::move(gathered));
            gathered.clear();
        }
        firstFrame = capture->m_framesRead;
    };
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            break;
        }
        if (data) {
            const auto* first = static_cast<const std::byte*>(data);
            gathered.insert(gathered.end(), first, first + bytes);
            capture->m_framesRead += std::int64_t(bytes / bytesPerFrame);
        } else {
            // A hole: sound the server lost. It still takes its place in the count, so
            // the next buffer's time leaves a gap that the writer fills with silence.
            flush();
            capture->m_framesRead += std::int64_t(bytes / bytesPerFrame);
            firstFrame = capture->m_framesRead;
        }
        pa_stream_drop(stream);
    }
    flush();
}

void PulseAudioCapture::deliver(std::int64_t firstFrame, std::vector<std::byte> bytes) {
    if (!m_gate.isOpen()) {
        return;
    }
    const std::int64_t frames = std::int64_t(bytes.size()) / m_format.bytesPerFrame();
    bytes.resize(std::size_t(frames * m_format.bytesPerFrame()));
    if (frames == 0) {
        return;
    }
    // The frame count is the stream's own clock; what ties it to the host clock is when
    // the data arrives. The server's latency reports are not used: right after a stream
    // starts they run off by up to a second while the timing settles.
    const std::int64_t now = hostTimeNow().convertScale(kNanosecondsPerSecond).value;
    const MediaTime captured =
        MediaTime::make(m_clock.place(now, firstFrame, frames), kNanosecondsPerSecond);
    SampleBuffer buffer =
        SampleBuffer::withAudio(AudioBuffer::adopt(m_format, std::move(bytes)), captured);
    if (m_onBuffer) {
        m_gate.post([this, buffer = std::move(buffer)] { m_onBuffer(buffer); });
    }
}

std::optional<AudioInputDevice>
PulseSoundServer::defaultInputDevice(std::chrono::milliseconds timeout, const std::string& server) {
    Probe probe(Clock::now() + timeout, server);
    const auto unreachable = [&] {
        const int error = probe.context() ? pa_context_errno(probe.context()) : PA_ERR_INTERNAL;
        return CaptureError(
            CaptureErrorCode::noDisplayConnection,
            pulseError("the sound server cannot be reached", error != 0 ? error : PA_ERR_TIMEOUT));
    };
    if (!probe.connected()) {
        throw unreachable();
    }
    std::string defaultName;
    const auto serverInfo = [](pa_context*, const pa_server_info* info, void* out) {
        if (info && info->default_source_name) {
            *static_cast<std::string*>(out) = info->default_source_name;
        }
    };
    if (!probe.finish(pa_context_get_server_info(probe.context(), serverInfo, &defaultName))) {
        throw unreachable();
    }
    if (defaultName.empty()) {
        return std::nullopt;
    }
    struct Found {
        std::optional<AudioInputDevice> device;
    } found;
    const auto sourceInfo = [](pa_context*, const pa_source_info* info, int eol, void* out) {
        if (eol != 0 || !info) {
            return;
        }
        // A monitor carries what an output plays; recording it as the microphone would
        // put the computer's sound in the microphone's track.
        if (info->monitor_of_sink != PA_INVALID_INDEX) {
            return;
        }
        static_cast<Found*>(out)->device = AudioInputDevice{
            info->name ? info->name : "", info->description ? info->description : ""};
    };
    pa_operation* lookup = pa_context_get_source_info_by_name(probe.context(), defaultName.c_str(),
                                                              sourceInfo, &found);
    if (!probe.finish(lookup)) {
        // A default that names no existing source (it went away meanwhile) ends the
        // operation with an error while the connection stays good: no input then.
        if (probe.context() && pa_context_get_state(probe.context()) == PA_CONTEXT_READY &&
            pa_context_errno(probe.context()) == PA_ERR_NOENTITY) {
            return std::nullopt;
        }
        throw unreachable();
    }
    return found.device;
}

AudioInputAccess PulseSoundServer::inputAccess(const std::string& device,
                                               std::chrono::milliseconds timeout,
                                               const std::string& server) {
    Probe probe(Clock::now() + timeout, server);
    if (device.empty() || !probe.connected()) {
        return AudioInputAccess::unavailable;
    }
    const pa_sample_spec spec = sampleSpec({AudioSampleFormat::float32, 48000, 1});
    std::unique_ptr<pa_stream, decltype(&pa_stream_unref)> stream(
        pa_stream_new(probe.context(), "ZinPlio microphone check", &spec, nullptr),
        &pa_stream_unref);
    if (!stream) {
        return AudioInputAccess::unavailable;
    }
    const pa_buffer_attr attr = bufferAttributes(spec);
    // Corked: the question is whether the server accepts the stream, not its sound.
    if (pa_stream_connect_record(stream.get(), device.c_str(), &attr, PA_STREAM_START_CORKED) < 0) {
        return AudioInputAccess::unavailable;
    }
    const bool settled = probe.runUntil([&] {
        const pa_stream_state_t state = pa_stream_get_state(stream.get());
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    const pa_stream_state_t state = pa_stream_get_state(stream.get());
    const int error = pa_context_errno(probe.context());
    if (PA_STREAM_IS_GOOD(state)) {
        pa_stream_disconnect(stream.get());
    }
    if (settled && state == PA_STREAM_READY) {
        return AudioInputAccess::allowed;
    }
    // Only the server's own no to a stream on an input that exists is a refusal; a
    // vanished input, a broken connection or no answer in time leave nothing refused.
    const bool connectionGood = pa_context_get_state(probe.context()) == PA_CONTEXT_READY;
    if (settled && connectionGood && error != PA_ERR_NOENTITY) {
        return AudioInputAccess::refused;
    }
    return AudioInputAccess::unavailable;
}

bool PulseSoundServer::play(std::span<const std::int16_t> samples) {
    if (OwnPlayback::held()) {
        return true; // deliberately silent while our own sound would be recorded
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    int error = 0;
    std::unique_ptr<pa_simple, decltype(&pa_simple_free)> stream(
        pa_simple_new(nullptr, "ZinPlio", PA_STREAM_PLAYBACK, nullptr, "complete", &spec, nullptr,
                      nullptr, &error),
        &pa_simple_free);
    if (!stream) {
        return false;
    }
    // Written a twentieth of a second at a time: a recording of the computer's sound
    // that starts meanwhile (OwnPlayback holds) cuts the sound off, dropping what the
    // server still has of it, so none of it lands in the recording.
    constexpr std::size_t kChunk = 48000 / 20 * 2;
    for (std::size_t at = 0; at < samples.size(); at += kChunk) {
        if (OwnPlayback::held()) {
            pa_simple_flush(stream.get(), &error);
            return true;
        }
        const auto part = samples.subspan(at, std::min(kChunk, samples.size() - at));
        if (pa_simple_write(stream.get(), part.data(), part.size_bytes(), &error) < 0) {
            return false;
        }
    }
    if (OwnPlayback::held()) {
        pa_simple_flush(stream.get(), &error);
        return true;
    }
    return pa_simple_drain(stream.get(), &error) >= 0;
}

} // namespace zin
