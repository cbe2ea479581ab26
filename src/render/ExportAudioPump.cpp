// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/ExportAudioPump.h"

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace zin {

// Moves audio from the reader's output to the writer's input in a pull loop. start gives the input
// a block that runs pump on the queue; pump reads a buffer, places it with aligned, trims it with
// cut and appends it. When the output runs dry, the end is reached or an append fails, finish
// marks the input finished and wakes waitUntilDone. The block holds Shared, not the pump object,
// and the mutex guards only done, since the other fields are set before start.
struct ExportAudioPump::Shared {
    std::shared_ptr<AssetReaderOutput> output;
    // Weak: the input keeps the pumping block, which keeps this state.
    std::weak_ptr<MovieWriterInput> input;
    MediaTime videoStart;
    MediaTime end;
    Shift shift = Shift::keepNearZero;
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;

    void finish() {
        if (const std::shared_ptr<MovieWriterInput> writing = input.lock()) {
            // Done before the flag is set, so a waiter that sees done finds the input already
            // marked finished.
            writing->markAsFinished();
        }
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        doneChanged.notify_all();
    }
};

ExportAudioPump::ExportAudioPump(std::shared_ptr<AssetReaderOutput> output,
                                 std::shared_ptr<MovieWriterInput> input, MediaTime videoStart,
                                 MediaTime end, Shift shift)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->output = std::move(output);
    // Must copy the pointer before the move into m_input below, which leaves the parameter empty.
    m_shared->input = input;
    m_shared->videoStart = videoStart;
    m_shared->end = end;
    m_shared->shift = shift;
    m_input = std::move(input);
}

ExportAudioPump::~ExportAudioPump() = default;

void ExportAudioPump::start() {
    // The block keeps the shared state alive for as long as the input may call it.
    m_input->requestMediaDataWhenReady(m_queue, [shared = m_shared] { pump(*shared); });
}

void ExportAudioPump::pump(Shared& shared) {
    {
        // A call that arrives after finish stops here and reads nothing more. The lock is dropped
        // before the loop because finish takes the same non-recursive mutex.
        std::lock_guard lock(shared.mutex);
        if (shared.done) {
            return;
        }
    }
    const std::shared_ptr<MovieWriterInput> input = shared.input.lock();
    if (!input) {
        return;
    }
    while (input->isReadyForMoreMediaData()) {
        std::optional<SampleBuffer> buffer = shared.output->copyNextSampleBuffer();
        if (!buffer) {
            shared.finish();
            return;
        }
        std::optional<SampleBuffer> placed = aligned(*buffer, shared.videoStart, shared.shift);
        if (!placed) {
            continue;
        }
        if (shared.end.isValid()) {
            // Asked before cut, whose empty result is ambiguous: a buffer at or past the end stops
            // the pump, while one that starts earlier but yields no frames is only skipped.
            const bool starts = placed->presentationTimeStamp() < shared.end;
            placed = cut(*placed, shared.end);
            if (!placed) {
                if (!starts) {
                    shared.finish(); // everything after this is past the end too
                    return;
                }
                continue;
            }
        }
        if (!input->append(*placed)) {
            shared.finish();
            return;
        }
    }
}

void ExportAudioPump::waitUntilDone(const std::function<bool()>& stillWriting) {
    std::unique_lock lock(m_shared->mutex);
    while (!m_shared->done) {
        // Called with the mutex held, so it must not wait for the pump's block, which needs that
        // mutex to return or finish.
        if (!stillWriting()) {
            return;
        }
        m_shared->doneChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
}

std::optional<SampleBuffer> ExportAudioPump::aligned(const SampleBuffer& buffer,
                                                     MediaTime videoStart, Shift shift) {
    if (shift == Shift::keepNearZero && videoStart.isValid() &&
        std::abs(videoStart.seconds()) < 0.0005) {
        return buffer;
    }
    std::vector<SampleTimingInfo> timing = buffer.sampleTimingInfoArray();
    if (timing.empty()) {
        return std::nullopt;
    }
    for (SampleTimingInfo& entry : timing) {
        // With videoStart at 0.25 s, a buffer at 1.00 s moves to 0.75 s; one at 0.20 s moves to
        // -0.05 s and is dropped below. Only the first entry decides that.
        entry.presentationTimeStamp = entry.presentationTimeStamp - videoStart;
        if (entry.decodeTimeStamp.isValid()) {
            entry.decodeTimeStamp = entry.decodeTimeStamp - videoStart;
        }
    }
    // An invalid time (no video start, an overflow) is no place on the timeline either.
    if (!timing.front().presentationTimeStamp.isValid() ||
        timing.front().presentationTimeStamp < MediaTime::zero()) {
        return std::nullopt;
    }
    return buffer.copyWithNewTiming(timing);
}

std::optional<SampleBuffer> ExportAudioPump::cut(const SampleBuffer& buffer, MediaTime end) {
    const std::shared_ptr<const AudioBuffer>& audio = buffer.audioBuffer();
    if (!audio || !(buffer.presentationTimeStamp() < end)) {
        return std::nullopt;
    }
    const double room = (end - buffer.presentationTimeStamp()).seconds();
    const auto rate = audio->format().sampleRate;
    // Rounded to the nearest frame: 10 ms of room at 48000 Hz keeps 480 frames of a 1024-frame
    // buffer, and less than half a frame of room keeps none.
    const auto frames = static_cast<int>(std::llround(room * rate));
    if (frames >= audio->frameCount()) {
        return buffer;
    }
    if (frames <= 0) {
        return std::nullopt;
    }
    return SampleBuffer::withAudio(AudioBuffer::copy(audio->format(), audio->data(), frames),
                                   buffer.presentationTimeStamp());
}

} // namespace zin
