// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/AssetReader.h"
#include "media/StreamDecoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zin {

namespace {

constexpr int kFramesPerBuffer = 4096;

// Decodes one track into float frames of the output format, placed on the timeline.
struct MixTrack {
    MixTrack(const std::filesystem::path& url, const std::shared_ptr<SharedDemuxer>& shared,
             const AssetTrack& track)
        : decoder(shared ? StreamDecoder(shared, track) : StreamDecoder(url, track))
        , frame(makeFrame()) {}

    StreamDecoder decoder;
    FramePtr frame;
    SwrContextPtr resampler;
    int resamplerRate = 0;
    int resamplerFormat = -1;
    AVChannelLayout resamplerLayout{};
    std::vector<float> converted;
    // Interleaved frames of the output format covering [start, start + size / channels).
    std::vector<float> pending;
    std::int64_t start = 0;
    bool started = false;
    bool ended = false;

    ~MixTrack() { av_channel_layout_uninit(&resamplerLayout); }

    std::int64_t end(int channels) const {
        return start + static_cast<std::int64_t>(pending.size()) / channels;
    }
};

} // namespace

// Decoding after a seek starts this far before the wanted time: a frame of AAC decodes
// properly only after the frame before it (its windows overlap), and the resampler needs
// a few input samples of history. What is decoded before the start is dropped.
constexpr double kSeekPrerollSeconds = 0.1;

struct AssetReaderAudioMixOutput::Mixing {
    std::vector<std::unique_ptr<MixTrack>> tracks;
    std::int64_t position = 0;
    bool positioned = false;
    // The range in output frames; `last` is INT64_MAX for a range to the movie's end.
    std::int64_t first = 0;
    std::int64_t last = INT64_MAX;

    void decodeMore(MixTrack& track, const AudioStreamFormat& format);
    void prepareResampler(MixTrack& track, const AVFrame* frame, const AudioStreamFormat& format);
};

void AssetReaderAudioMixOutput::Mixing::prepareResampler(MixTrack& track, const AVFrame* frame,
                                                         const AudioStreamFormat& format) {
    if (track.resampler && track.resamplerRate == frame->sample_rate &&
        track.resamplerFormat == frame->format &&
        av_channel_layout_compare(&track.resamplerLayout, &frame->ch_layout) == 0) {
        return;
    }
    // A default layout is in native order and owns no memory: nothing to uninit.
    AVChannelLayout out{};
    av_channel_layout_default(&out, format.channels);
    // Mono at full level on both sides, as the writer does.
    SwrContextPtr resampler = makeResampler(
        {&frame->ch_layout, static_cast<AVSampleFormat>(frame->format), frame->sample_rate},
        {&out, AV_SAMPLE_FMT_FLT, format.sampleRate}, StereoToMono::swresampleDefault,
        "audio mix resampler");
    track.resampler = std::move(resampler);
    track.resamplerRate = frame->sample_rate;
    track.resamplerFormat = frame->format;
    av_channel_layout_uninit(&track.resamplerLayout);
    av_channel_layout_copy(&track.resamplerLayout, &frame->ch_layout);
}

void AssetReaderAudioMixOutput::Mixing::decodeMore(MixTrack& track,
                                                   const AudioStreamFormat& format) {
    AVFrame* frame = track.frame.get();
    if (!track.decoder.nextFrame(frame)) {
        track.ended = true;
        return;
    }
    prepareResampler(track, frame, format);
    const int channels = format.channels;
    const int capacity = swr_get_out_samples(track.resampler.get(), frame->nb_samples);
    track.converted.resize(static_cast<std::size_t>(std::max(capacity, 0)) * channels);
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(track.converted.data())};
    const int converted =
        swr_convert(track.resampler.get(), out, capacity,
                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
        throw MediaError(ffmpegErrorMessage("audio mix resampler", converted));
    }

    // Where the frame's first sample belongs, in output frames, less what the resampler
    // still holds back from earlier input.
    // frame->pts, unlike the best-effort time, already counts the priming samples that
    // the decoder dropped at the start.
    const std::int64_t pts =
        frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    std::int64_t at = AV_NOPTS_VALUE;
    if (pts != AV_NOPTS_VALUE) {
        at =
            av_rescale_q(pts, track.decoder.stream()->time_base, AVRational{1, format.sampleRate}) -
            swr_get_delay(track.resampler.get(), format.sampleRate);
    }
    av_frame_unref(frame);

    // Samples before time zero are not part of the movie: the encoder's priming, which a
    // fragmented movie does not hide with an edit list.
    std::size_t skip = 0;
    if (at != AV_NOPTS_VALUE && at < 0) {
        skip = static_cast<std::size_t>(std::min<std::int64_t>(-at, converted));
        at = 0;
    }
    if (skip == static_cast<std::size_t>(converted)) {
        return;
    }
    if (!track.started) {
        track.start = at == AV_NOPTS_VALUE ? 0 : at;
        track.started = true;
    } else if (at != AV_NOPTS_VALUE) {
        // Time stamps of a movie are exact up to rounding; a real gap is filled with
        // silence, a real overlap cut off, so every track stays on its own times.
        const std::int64_t tolerance = format.sampleRate / 1000;
        const std::int64_t expected = track.end(channels);
        if (at > expected + tolerance) {
            track.pending.resize(
                track.pending.size() + static_cast<std::size_t>(at - expected) * channels, 0.0f);
        } else if (at < expected - tolerance) {
            skip = std::max(
                skip, static_cast<std::size_t>(std::min<std::int64_t>(expected - at, converted)));
        }
    }
    track.pending.insert(track.pending.end(), track.converted.begin() + skip * channels,
                         track.converted.begin() +
                             static_cast<std::ptrdiff_t>(converted) * channels);
}

AssetReaderAudioMixOutput::AssetReaderAudioMixOutput(std::vector<AssetTrack> audioTracks,
                                                     AudioStreamFormat audioSettings)
    : m_tracks(std::move(audioTracks))
    , m_format(audioSettings) {
    if (m_tracks.empty() || !m_format.isValid()) {
        throw std::invalid_argument("AssetReaderAudioMixOutput: no tracks or an invalid format");
    }
    for (const AssetTrack& track : m_tracks) {
        if (track.mediaType != MediaType::audio) {
            throw std::invalid_argument("AssetReaderAudioMixOutput: a track is not audio");
        }
    }
}

AssetReaderAudioMixOutput::~AssetReaderAudioMixOutput() = default;

void AssetReaderAudioMixOutput::open(const std::filesystem::path& url,
                                     const MediaTimeRange& range) {
    auto mixing = std::make_unique<Mixing>();
    mixing->first = std::max<std::int64_t>(0, range.start.convertScale(m_format.sampleRate).value);
    const MediaTime end = range.end().convertScale(m_format.sampleRate);
    if (end.isValid()) {
        mixing->last = std::max(mixing->first, end.value);
    }
    for (const AssetTrack& track : m_tracks) {
        auto mixTrack = std::make_unique<MixTrack>(url, sharedDemuxer(), track);
        if (mixing->first > 0) {
            const MediaTime preroll = MediaTime::fromSeconds(
                std::max(kSeekPrerollSeconds,
                         static_cast<double>(mixTrack->decoder.stream()->codecpar->seek_preroll) /
                             std::max(1, mixTrack->decoder.stream()->codecpar->sample_rate)),
                m_format.sampleRate);
            mixTrack->decoder.seekBefore(MediaTime::make(mixing->first, m_format.sampleRate) -
                                         preroll);
        }
        mixing->tracks.push_back(std::move(mixTrack));
    }
    m_mixing = std::move(mixing);
}

std::optional<SampleBuffer> AssetReaderAudioMixOutput::readNext() {
    if (!m_mixing) {
        return std::nullopt;
    }
    Mixing& mixing = *m_mixing;
    const int channels = m_format.channels;
    if (!mixing.positioned) {
        // The mix starts where the earliest track starts.
        bool any = false;
        for (auto& track : mixing.tracks) {
            while (!track->ended && !track->started) {
                mixing.decodeMore(*track, m_format);
            }
            if (track->started) {
                mixing.position = any ? std::min(mixing.position, track->start) : track->start;
                any = true;
            }
        }
        if (!any) {
            return std::nullopt; // no track holds any sound
        }
        // What comes before the range is used up with the first buffer.
        mixing.position = std::max(mixing.position, mixing.first);
        mixing.positioned = true;
    }

    if (mixing.position >= mixing.last) {
        return std::nullopt;
    }
    const std::int64_t chunkEnd = std::min(mixing.position + kFramesPerBuffer, mixing.last);
    std::int64_t end = mixing.position;
    for (auto& track : mixing.tracks) {
        while (!track->ended && (!track->started || track->end(channels) < chunkEnd)) {
            mixing.decodeMore(*track, m_format);
            // Sound before the position is never mixed: drop it as it comes, so that a
            // track read from far before the range's start holds little.
            if (track->started && track->start < mixing.position) {
                const std::int64_t stale =
                    std::min(mixing.position, track->end(channels)) - track->start;
                track->pending.erase(track->pending.begin(),
                                     track->pending.begin() +
                                         static_cast<std::ptrdiff_t>(stale) * channels);
                track->start += stale;
            }
        }
        if (track->started) {
            end = std::max(end, track->end(channels));
        }
    }
    const std::int64_t frames = std::min(chunkEnd, end) - mixing.position;
    if (frames <= 0) {
        return std::nullopt;
    }

    std::vector<float> sum(static_cast<std::size_t>(frames) * channels, 0.0f);
    for (auto& track : mixing.tracks) {
        if (!track->started) {
            continue;
        }
        const std::int64_t from = std::max(mixing.position, track->start);
        const std::int64_t to = std::min(mixing.position + frames, track->end(channels));
        for (std::int64_t f = from; f < to; ++f) {
            const float* in = track->pending.data() + (f - track->start) * channels;
            float* out = sum.data() + (f - mixing.position) * channels;
            for (int c = 0; c < channels; ++c) {
                out[c] += in[c];
            }
        }
        // Drop what this buffer used up.
        const std::int64_t used = std::clamp<std::int64_t>(mixing.position + frames - track->start,
                                                           0, track->end(channels) - track->start);
        track->pending.erase(track->pending.begin(),
                             track->pending.begin() + static_cast<std::ptrdiff_t>(used) * channels);
        track->start += used;
    }

    std::vector<std::byte> bytes(static_cast<std::size_t>(frames) * m_format.bytesPerFrame());
    if (m_format.sampleFormat == AudioSampleFormat::int16) {
        auto* out = reinterpret_cast<std::int16_t*>(bytes.data());
        for (std::size_t i = 0; i < sum.size(); ++i) {
            out[i] = static_cast<std::int16_t>(
                std::lrintf(std::clamp(sum[i] * 32768.0f, -32768.0f, 32767.0f)));
        }
    } else {
        auto* out = reinterpret_cast<float*>(bytes.data());
        for (std::size_t i = 0; i < sum.size(); ++i) {
            out[i] = std::clamp(sum[i], -1.0f, 1.0f);
        }
    }
    const MediaTime pts = MediaTime::make(mixing.position, m_format.sampleRate);
    mixing.position += frames;
    return SampleBuffer::withAudio(AudioBuffer::adopt(m_format, std::move(bytes)), pts);
}

void AssetReaderAudioMixOutput::close() noexcept {
    m_mixing.reset();
}

} // namespace zin
