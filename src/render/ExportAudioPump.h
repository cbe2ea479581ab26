// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/DispatchQueue.h"
#include "base/MediaTime.h"
#include "media/AssetReader.h"
#include "media/MovieWriter.h"
#include "media/SampleBuffer.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zin {

// Feeds the export's mixed audio into the writer's audio input, on the serial queue
// "zin.plio.export.audio", whenever the input can take more. Audio is moved onto the
// movie's timeline, which starts at the first video frame (`videoStart`), and cut at
// the timeline's end (`end`, on that timeline), so the sound never runs past the picture.
//
// Made and waited for by the exporting thread; the pumping runs on the queue. Shares
// with the exporting thread only the input, the offset and the done flag.
class ExportAudioPump {
public:
    // How a buffer is moved onto the timeline: as aligned() says, or by exactly the
    // offset however small (a trimmed export, whose sound is cut to the sample).
    enum class Shift { keepNearZero, exact };

    // `output` belongs to a started reader; `input` to a writer that is writing.
    // `end` invalid: no cut.
    ExportAudioPump(std::shared_ptr<AssetReaderOutput> output,
                    std::shared_ptr<MovieWriterInput> input, MediaTime videoStart,
                    MediaTime end = MediaTime::invalid(), Shift shift = Shift::keepNearZero);
    // Drains the queue. The input must not be writing any more (finished, or its
    // writer cancelled or failed).
    ~ExportAudioPump();
    ExportAudioPump(const ExportAudioPump&) = delete;
    ExportAudioPump& operator=(const ExportAudioPump&) = delete;

    // Starts pumping; returns at once.
    void start();

    // Blocks until the pump has handed over its last buffer (and marked the input
    // finished), or until `stillWriting` answers false: a writer that failed stops
    // asking for audio, so the pump would never finish. `stillWriting` is asked every
    // few milliseconds.
    void waitUntilDone(const std::function<bool()>& stillWriting);

    // `buffer` moved onto a timeline that starts at `videoStart`: unchanged when
    // |videoStart| < 0.5 ms and `shift` is keepNearZero; otherwise every timing entry
    // shifted back by videoStart, and none (the buffer is dropped whole) when it has no
    // timing or then starts before zero. Pure; any thread.
    static std::optional<SampleBuffer> aligned(const SampleBuffer& buffer, MediaTime videoStart,
                                               Shift shift = Shift::keepNearZero);

    // The frames of audio `buffer` that start before `end`: the buffer itself when it
    // ends by then, its first frames when it straddles `end`, none when it starts at or
    // after `end` (or is no audio). Pure; any thread.
    static std::optional<SampleBuffer> cut(const SampleBuffer& buffer, MediaTime end);

private:
    struct Shared;
    static void pump(Shared& shared);

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<MovieWriterInput> m_input;
    DispatchQueue m_queue{"zin.plio.export.audio"};
};

} // namespace zin
