// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/MediaTime.h"
#include "media/PixelBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zin {

// The timing of one sample, or of every sample of a buffer (CMSampleTimingInfo).
// For audio the duration is that of one PCM frame (1 / sample rate).
struct SampleTimingInfo {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp; // invalid: none
    bool operator==(const SampleTimingInfo&) const = default;
};

enum class AudioSampleFormat {
    int16,   // signed 16-bit, native (little) endian
    float32, // 32-bit float, nominal range [-1, 1]
};

// Linear PCM, always interleaved (L R L R ... for stereo).
struct AudioStreamFormat {
    AudioSampleFormat sampleFormat = AudioSampleFormat::float32;
    int sampleRate = 48000; // Hz
    int channels = 2;
    bool operator==(const AudioStreamFormat&) const = default;

    int bytesPerSample() const { return sampleFormat == AudioSampleFormat::int16 ? 2 : 4; }
    int bytesPerFrame() const { return bytesPerSample() * channels; }
    // A sample rate of 1..768000 Hz and 1..16 channels.
    bool isValid() const;
};

// Immutable interleaved PCM frames, shared between sample buffers like a pixel buffer.
// Any thread.
class AudioBuffer {
public:
    // Copies `frameCount` frames of `format` from `frames`. Throws std::invalid_argument
    // for an invalid format or a negative count.
    static std::shared_ptr<const AudioBuffer> copy(AudioStreamFormat format, const void* frames,
                                                   int frameCount);
    // Takes ownership of `bytes`, which must hold a whole number of frames.
    static std::shared_ptr<const AudioBuffer> adopt(AudioStreamFormat format,
                                                    std::vector<std::byte> bytes);

    AudioBuffer(AudioStreamFormat format, std::vector<std::byte> bytes);

    const AudioStreamFormat& format() const { return m_format; }
    int frameCount() const { return m_frameCount; }
    const std::byte* data() const { return m_bytes.data(); }
    std::size_t byteCount() const { return m_bytes.size(); }
    // The samples, interleaved; empty when the format is the other one.
    std::span<const std::int16_t> int16Samples() const;
    std::span<const float> floatSamples() const;

private:
    AudioStreamFormat m_format;
    std::vector<std::byte> m_bytes;
    int m_frameCount = 0;
};

// A media sample with its timing: one picture, or a run of
// PCM frames. A cheap value: copies share the picture or the PCM data, so a copy with
// new timing never copies samples. A default-constructed SampleBuffer is invalid.
// Any thread; the value itself is not synchronised (do not write one object from two
// threads at once).
class SampleBuffer {
public:
    SampleBuffer() = default;

    // One picture. Throws std::invalid_argument for a null image.
    static SampleBuffer withImage(std::shared_ptr<PixelBuffer> image,
                                  MediaTime presentationTimeStamp,
                                  MediaTime duration = MediaTime::invalid());
    // PCM frames starting at `presentationTimeStamp`; each frame lasts 1 / sample rate.
    // Throws std::invalid_argument for null audio.
    static SampleBuffer withAudio(std::shared_ptr<const AudioBuffer> audio,
                                  MediaTime presentationTimeStamp);

    bool isValid() const { return m_image != nullptr || m_audio != nullptr; }
    // Data is always in memory once the buffer exists.
    bool dataIsReady() const { return isValid(); }

    // CMSampleBufferGetImageBuffer: the picture, or null for audio.
    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return m_image; }
    // The PCM frames, or null for a picture.
    const std::shared_ptr<const AudioBuffer>& audioBuffer() const { return m_audio; }

    // Pictures: 1; audio: the number of PCM frames; invalid buffer: 0.
    int numSamples() const;
    MediaTime presentationTimeStamp() const { return m_timing.presentationTimeStamp; }
    MediaTime decodeTimeStamp() const { return m_timing.decodeTimeStamp; }
    // The whole buffer's duration: the picture's duration (possibly invalid), or
    // frames / sample rate for audio.
    MediaTime duration() const;
    // One entry that applies to every sample of the buffer (empty when invalid).
    std::vector<SampleTimingInfo> sampleTimingInfoArray() const;

    // CMSampleBufferCreateCopyWithNewTiming: the same data with `timing`, which must hold
    // exactly one entry with a valid presentation time. For audio only the presentation
    // and decode times are taken: a PCM frame always lasts 1 / sample rate. None when the
    // timing is not of that shape or this buffer is invalid.
    std::optional<SampleBuffer> copyWithNewTiming(std::span<const SampleTimingInfo> timing) const;

private:
    std::shared_ptr<PixelBuffer> m_image;
    std::shared_ptr<const AudioBuffer> m_audio;
    SampleTimingInfo m_timing;
};

} // namespace zin
