// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/SampleBuffer.h"

#include <cstring>
#include <stdexcept>

namespace zin {

// Checks and stores interleaved PCM, and ties a picture or a run of PCM frames to its timing. Both
// ways of making an AudioBuffer end in its constructor, which refuses bad formats and partial
// frames and derives the frame count from the byte count. A SampleBuffer made by a factory holds
// either a picture or audio, and its copies share that data. For audio the stored duration is that
// of one frame; the whole length is worked out from the frame count on request.
bool AudioStreamFormat::isValid() const {
    return sampleRate >= 1 && sampleRate <= 768000 && channels >= 1 && channels <= 16;
}

std::shared_ptr<const AudioBuffer> AudioBuffer::copy(AudioStreamFormat format, const void* frames,
                                                     int frameCount) {
    // Tested before the size is computed, since a negative count would turn into a huge size_t. A
    // null `frames` is fine with a count of 0 and gives an empty buffer.
    if (!format.isValid() || frameCount < 0 || (frameCount > 0 && frames == nullptr)) {
        throw std::invalid_argument("audio buffer: invalid format or frame count");
    }
    std::vector<std::byte> bytes(static_cast<std::size_t>(frameCount) * format.bytesPerFrame());
    // memcpy must not be given a null pointer even for zero bytes, and both pointers may be null
    // here.
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), frames, bytes.size());
    }
    return std::make_shared<const AudioBuffer>(format, std::move(bytes));
}

// Leaves all checks to the constructor, which throws for a bad format or a partial frame.
std::shared_ptr<const AudioBuffer> AudioBuffer::adopt(AudioStreamFormat format,
                                                      std::vector<std::byte> bytes) {
    return std::make_shared<const AudioBuffer>(format, std::move(bytes));
}

AudioBuffer::AudioBuffer(AudioStreamFormat format, std::vector<std::byte> bytes)
    : m_format(format)
    , m_bytes(std::move(bytes)) {
    // The format is tested first so that zero channels never reach the division. Stereo int16 has
    // 4 bytes a frame: 3840 bytes are 960 frames, 3842 are refused. The size is read from m_bytes
    // because `bytes` has already been moved from.
    if (!format.isValid() || m_bytes.size() % format.bytesPerFrame() != 0) {
        throw std::invalid_argument("audio buffer: invalid format or a partial frame");
    }
    m_frameCount = static_cast<int>(m_bytes.size() / format.bytesPerFrame());
}

// A view into m_bytes, valid only while this buffer lives. It counts samples, not frames: 960
// stereo frames give 1920.
std::span<const std::int16_t> AudioBuffer::int16Samples() const {
    if (m_format.sampleFormat != AudioSampleFormat::int16) {
        return {};
    }
    return {reinterpret_cast<const std::int16_t*>(m_bytes.data()), m_bytes.size() / 2};
}

std::span<const float> AudioBuffer::floatSamples() const {
    if (m_format.sampleFormat != AudioSampleFormat::float32) {
        return {};
    }
    return {reinterpret_cast<const float*>(m_bytes.data()), m_bytes.size() / 4};
}

SampleBuffer SampleBuffer::withImage(std::shared_ptr<PixelBuffer> image,
                                     MediaTime presentationTimeStamp, MediaTime duration) {
    if (!image) {
        throw std::invalid_argument("sample buffer: no image");
    }
    SampleBuffer buffer;
    buffer.m_image = std::move(image);
    buffer.m_timing = {duration, presentationTimeStamp, MediaTime::invalid()};
    return buffer;
}

SampleBuffer SampleBuffer::withAudio(std::shared_ptr<const AudioBuffer> audio,
                                     MediaTime presentationTimeStamp) {
    if (!audio) {
        throw std::invalid_argument("sample buffer: no audio");
    }
    SampleBuffer buffer;
    // Reads the sample rate before `audio` is moved away below; the other order would go through a
    // null pointer.
    buffer.m_timing = {MediaTime::make(1, audio->format().sampleRate), presentationTimeStamp,
                       MediaTime::invalid()};
    buffer.m_audio = std::move(audio);
    return buffer;
}

int SampleBuffer::numSamples() const {
    if (m_audio) {
        return m_audio->frameCount();
    }
    return m_image ? 1 : 0;
}

MediaTime SampleBuffer::duration() const {
    if (m_audio) {
        // frames × per-frame duration, exact on the per-frame timescale.
        const MediaTime frame = m_timing.duration;
        if (!frame.isValid()) {
            return MediaTime::invalid();
        }
        // 480 frames at 48000 Hz give 480 / 48000, with no rounding to another timescale.
        return MediaTime::make(frame.value * m_audio->frameCount(), frame.timescale);
    }
    return m_timing.duration;
}

std::vector<SampleTimingInfo> SampleBuffer::sampleTimingInfoArray() const {
    if (!isValid()) {
        return {};
    }
    return {m_timing};
}

std::optional<SampleBuffer>
SampleBuffer::copyWithNewTiming(std::span<const SampleTimingInfo> timing) const {
    if (!isValid() || timing.size() != 1 || !timing[0].presentationTimeStamp.isValid()) {
        return std::nullopt;
    }
    SampleBuffer copy = *this;
    copy.m_timing = timing[0];
    // Audio keeps its per-frame duration, because duration() multiplies it by the frame count.
    // Taking a whole-buffer duration from the caller would make a run of 480 frames seem 480 times
    // too long.
    if (m_audio) {
        copy.m_timing.duration = m_timing.duration;
    }
    return copy;
}

} // namespace zin
