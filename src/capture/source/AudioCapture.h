// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/CaptureError.h"
#include "media/SampleBuffer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zin {

class DispatchQueue;

// Where an audio capture listens.
struct AudioCaptureSource {
    enum class Kind {
        // What the computer plays: the monitor of the sound server's default output.
        systemOutput,
        // An input device (a microphone), by the sound server's name for it.
        input,
    };
    Kind kind = Kind::systemOutput;
    std::string device; // input only: the device's name; empty: the server's default input
    // The sound server's address in its own notation (PulseAudio: "unix:/path",
    // "tcp:host:port"); empty: the desktop's own server, as the environment names it.
    std::string server;

    bool operator==(const AudioCaptureSource&) const = default;
};

// A capture of one sound source from the desktop's sound server, delivering PCM in the
// format it was made with (interleaved, any rate and channel count the server can
// convert to) as sample buffers whose presentation times are on the host clock: the
// time at which the buffer's first frame was captured, comparable with hostTimeNow().
//
// Threads: setHandlers, startCapture and stopCapture from the owner's thread, one at a
// time. The handlers run on the queue given to setHandlers, one call at a time; they must
// not call startCapture or stopCapture. The queue is not owned: it must outlive the last
// stopCapture (the destructor's included).
class AudioCapture {
public:
    // One buffer of captured sound. Buffers come in capture order, normally 10 ms each;
    // a gap in the times means sound was lost (the server dropped it).
    using BufferHandler = std::function<void(const SampleBuffer& buffer)>;
    // The capture stopped by itself: the sound server went away or dropped this client
    // (connectionInterrupted), or the device disappeared (noCaptureSource). Called at
    // most once per successful startCapture, never for one that threw and never after
    // stopCapture has begun.
    using StopHandler = std::function<void(const CaptureError& error)>;

    virtual ~AudioCapture() = default;

    // Before startCapture; either handler may be empty.
    virtual void setHandlers(DispatchQueue& queue, BufferHandler onBuffer, StopHandler onStop) = 0;

    // Connects to the sound server and starts capturing; returns once the capture runs
    // (the first sound may follow up to about a second later, as the server decides).
    // Blocks for at most a few seconds. Throws CaptureError: noDisplayConnection when
    // the sound server cannot be reached, noCaptureSource when the device does not
    // exist, failedToStart when the server refuses the capture, alreadyCapturing.
    virtual void startCapture() = 0;

    // Stops capturing and waits until no handler call is running; after it returns none
    // starts any more. Idempotent, never throws, never waits for the sound server (also
    // fine when it went away). Do not hold a lock a handler takes while calling it.
    virtual void stopCapture() = 0;

    virtual const AudioStreamFormat& format() const = 0;
    virtual const AudioCaptureSource& source() const = 0;
};

// An input device of the sound server.
struct AudioInputDevice {
    std::string name;        // the server's name, for AudioCaptureSource::device
    std::string description; // for people
    bool operator==(const AudioInputDevice&) const = default;
};

// The sound server's default input, when it is a real input: the monitor of an output
// (which the server falls back to when no input exists) is not one. `server` as in
// AudioCaptureSource. Throws CaptureError noDisplayConnection when the server cannot
// be reached and asked within `timeout`. Blocks; any thread.
std::optional<AudioInputDevice> defaultAudioInputDevice(std::chrono::milliseconds timeout,
                                                        const std::string& server = {});

// True when the sound server answers within `timeout`: connected to and asked for its
// default input (whatever the answer). `server` as in AudioCaptureSource. Blocks; any
// thread; never throws a CaptureError.
bool soundServerAnswers(std::chrono::milliseconds timeout, const std::string& server = {});

// What the sound server says to this process recording from an input.
enum class AudioInputAccess {
    allowed,     // it accepted a record stream
    refused,     // it turned the record stream down
    unavailable, // nothing to ask: no server within the timeout, or no such input
};

// Asks the sound server whether this process may record from input `device`: a corked
// record stream is opened and closed again, within `timeout`. `server` as in
// AudioCaptureSource. Blocks; any thread.
AudioInputAccess audioInputAccess(const std::string& device, std::chrono::milliseconds timeout,
                                  const std::string& server = {});

// The desktop's sound server, as the backend registry (backends/Backends.h) installed
// it. Implementations are thread-safe.
class SoundServer {
public:
    virtual ~SoundServer() = default;

    // The installed server. Throws std::logic_error when none was installed.
    static SoundServer& shared();
    // Installs `server` (it must live until the process ends); main thread, before use.
    static void install(SoundServer& server);

    virtual const char* name() const = 0;
    // See makeAudioCapture.
    virtual std::unique_ptr<AudioCapture> makeCapture(AudioCaptureSource source,
                                                      AudioStreamFormat format) = 0;
    // See defaultAudioInputDevice.
    virtual std::optional<AudioInputDevice> defaultInputDevice(std::chrono::milliseconds timeout,
                                                               const std::string& server) = 0;
    // See audioInputAccess.
    virtual AudioInputAccess inputAccess(const std::string& device,
                                         std::chrono::milliseconds timeout,
                                         const std::string& server) = 0;
    // Plays interleaved 16-bit stereo 48 kHz sound on the default output and waits until
    // it has been played. False when nothing could be played. While an OwnPlayback hold
    // lives nothing plays (a hold that begins meanwhile cuts the sound off) and the
    // answer is true: the silence is deliberate. Blocks; any thread.
    virtual bool play(std::span<const std::int16_t> samples) = 0;
};

// A capture from the installed sound server (PulseAudio, which PipeWire desktops also
// serve). Nothing connects before startCapture. Throws std::invalid_argument for an
// invalid format (only float32 and int16 are made).
std::unique_ptr<AudioCapture> makeAudioCapture(AudioCaptureSource source, AudioStreamFormat format);

} // namespace zin
