// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MediaAsset.h"
#include "media/MovieMuxer.h"
#include "media/TrackEncoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace zin {

namespace {

// Turns timed audio buffers into AAC packets on the movie's timeline. Each buffer's time stamp is
// compared with the count of sample frames already produced, and silence is added or overlapping
// samples dropped to make the two agree. The samples then pass through a resampler into a FIFO,
// which cuts them into frames of the encoder's size, and the resulting packets go to the muxer.
// open() must come first, since encode() and finish() use the codec and FIFO it creates; finish()
// comes last because it drains the encoder.
class AudioTrackEncoder final : public TrackEncoder {
public:
    AudioTrackEncoder(AudioOutputSettings settings, bool realTime)
        : m_settings(settings)
        , m_realTime(realTime) {}

    void open(AVFormatContext* format) override;
    void encode(SampleBuffer buffer, const SessionTimes& session, MovieMuxer& muxer) override;
    void finish(const SessionTimes& session, MovieMuxer& muxer) override;

private:
    void prepareResampler(const AudioStreamFormat& source);
    void pushSilence(std::int64_t frames);
    void encodeFromFifo(MovieMuxer& muxer, bool final);
    void sendFrame(AVFrame* frame, MovieMuxer& muxer);
    std::int64_t position(MediaTime sourceTime, const SessionTimes& session) const;

    const AudioOutputSettings m_settings;
    // Only selects how far time stamps may drift in encode() before they are acted on.
    const bool m_realTime;
    CodecContextPtr m_codec;
    // Belongs to the format context given to open(), so it is not freed here.
    AVStream* m_stream = nullptr;
    SwrContextPtr m_resampler;
    // Empty until the first buffer, so the first comparison in prepareResampler() always builds a
    // resampler.
    std::optional<AudioStreamFormat> m_resamplerFormat;
    // Planar float at the output rate. It holds m_written - m_encoded frames, so both counters
    // must move with each write and read.
    AudioFifoPtr m_fifo;
    FramePtr m_frame;
    PacketPtr m_packet;
    std::vector<float> m_converted; // planar scratch for the resampler's output
    // Movie sample frames pushed into the FIFO so far: the movie time (in frames at the
    // track's rate) at which the next source sample lands.
    std::int64_t m_written = 0;
    std::int64_t m_encoded = 0; // frames handed to the encoder: the next frame's pts
};

// The result is in frames at the output rate, the unit of m_written, so times and sample counts
// can be compared directly.
std::int64_t AudioTrackEncoder::position(MediaTime sourceTime, const SessionTimes& session) const {
    return session.movieTicks(sourceTime, m_settings.sampleRate);
}

void AudioTrackEncoder::open(AVFormatContext* format) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        throw MediaError("AAC encoder: not available in this FFmpeg");
    }
    // The plane arrays in this class have two entries, so more than two channels would overrun
    // them.
    if (m_settings.channels < 1 || m_settings.channels > 2 || m_settings.sampleRate < 8000 ||
        m_settings.sampleRate > 96000) {
        throw MediaError("AAC encoder: unsupported format " +
                         std::to_string(m_settings.sampleRate) + " Hz, " +
                         std::to_string(m_settings.channels) + " channels");
    }
    EncoderStream opened = openEncoderStream(format, codec, "AAC", [&](AVCodecContext& c) {
        c.sample_fmt = AV_SAMPLE_FMT_FLTP;
        c.sample_rate = m_settings.sampleRate;
        av_channel_layout_default(&c.ch_layout, m_settings.channels);
        // One tick is one sample frame, which lets m_encoded serve directly as a pts.
        c.time_base = {1, m_settings.sampleRate};
        // Zero or less leaves the encoder's own default bit rate.
        if (m_settings.bitRate > 0) {
            c.bit_rate = m_settings.bitRate;
        }
    });
    m_codec = std::move(opened.codec);
    m_stream = opened.stream;

    // frame_size is read from the opened codec, so this has to follow openEncoderStream(). Four
    // frames is only the initial room: av_audio_fifo_write() grows the FIFO when needed.
    m_fifo.reset(
        av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_settings.channels, m_codec->frame_size * 4));
    if (!m_fifo) {
        throw std::bad_alloc();
    }
    m_frame = makeFrame();
    m_packet = makePacket();
}

// Needed even when the rates match, because it also turns interleaved input into planar float and
// adapts the channel count.
void AudioTrackEncoder::prepareResampler(const AudioStreamFormat& source) {
    if (m_resamplerFormat == source) {
        return;
    }
    // A default layout is in native order and owns no memory: nothing to uninit.
    AVChannelLayout in{};
    av_channel_layout_default(&in, source.channels);
    const AVSampleFormat inFormat =
        source.sampleFormat == AudioSampleFormat::int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    // Stereo into mono is the mean of the two sides.
    SwrContextPtr resampler =
        makeResampler({&in, inFormat, source.sampleRate},
                      {&m_codec->ch_layout, AV_SAMPLE_FMT_FLTP, m_settings.sampleRate},
                      StereoToMono::mean, "audio resampler");
    // Stored only after makeResampler() has succeeded, so the resampler and its recorded format
    // always belong together.
    m_resampler = std::move(resampler);
    m_resamplerFormat = source;
}

// Expects a positive count, which encode() ensures. Writes blocks of at most 4096 frames: 10000
// frames go in as 4096, 4096 and 1808. Nothing is encoded here; the silence waits in the FIFO.
void AudioTrackEncoder::pushSilence(std::int64_t frames) {
    std::vector<float> zeros(static_cast<std::size_t>(std::min<std::int64_t>(frames, 4096)), 0.0f);
    while (frames > 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(frames, 4096));
        // Both channels can share one block of zeros because the FIFO only reads from it.
        void* planes[2] = {zeros.data(), zeros.data()}; // one plane per channel
        if (av_audio_fifo_write(m_fifo.get(), planes, n) < n) {
            throw std::bad_alloc();
        }
        frames -= n;
        m_written += n;
    }
}

void AudioTrackEncoder::encode(SampleBuffer buffer, const SessionTimes& session,
                               MovieMuxer& muxer) {
    const AudioBuffer& audio = *buffer.audioBuffer();
    const AudioStreamFormat& source = audio.format();
    std::int64_t start = position(buffer.presentationTimeStamp(), session);
    if (start == AV_NOPTS_VALUE || audio.frameCount() == 0) {
        return;
    }
    prepareResampler(source);

    // Place the buffer on the movie's timeline by its time. Small disagreements between
    // the running sample count and the time stamps are clock jitter of a live source and
    // are ignored, so the sound stays continuous; larger ones are real: a gap (buffers
    // lost, a source that started late) is filled with silence, an overlap is cut off.
    const std::int64_t pending = swr_get_delay(m_resampler.get(), m_settings.sampleRate);
    // Where the next source sample will land: frames already written plus those the resampler
    // still holds. With 96000 written and 20 held back, that is 96020.
    const std::int64_t expected = m_written + pending;
    // At 48000 Hz a live source may drift by 960 frames; otherwise one frame absorbs rounding.
    const std::int64_t tolerance = m_realTime ? m_settings.sampleRate / 50 : 1; // 20 ms
    std::int64_t skipMovieFrames = 0;
    if (start > expected + tolerance) {
        pushSilence(start - expected);
    } else if (start < expected - tolerance) {
        skipMovieFrames = expected - start;
    } else {
        // Within the tolerance the sample count wins over the time stamp, so nothing is inserted
        // or cut.
        start = expected;
    }

    // Source frames to drop at the front (overlap or before the session) and to keep.
    std::int64_t skip =
        av_rescale_rnd(skipMovieFrames, source.sampleRate, m_settings.sampleRate, AV_ROUND_UP);
    std::int64_t keep = audio.frameCount() - skip;
    if (session.end.isValid()) {
        const std::int64_t end = position(session.end, session);
        if (end != AV_NOPTS_VALUE) {
            // Rounded down so the sound does not run past the session's end. After an overlap cut
            // the first kept sample lands at expected, not start, hence the maximum. A start
            // beyond the end gives a negative room, and the buffer is dropped below.
            const std::int64_t room =
                av_rescale_rnd(end - std::max(start, expected), source.sampleRate,
                               m_settings.sampleRate, AV_ROUND_DOWN);
            keep = std::min(keep, room);
        }
    }
    if (keep <= 0) {
        return;
    }

    // An upper bound that includes samples held from earlier calls; swr_convert() may return
    // fewer.
    const int capacity = swr_get_out_samples(m_resampler.get(), static_cast<int>(keep));
    const int channels = m_settings.channels;
    m_converted.resize(static_cast<std::size_t>(capacity) * channels);
    // The scratch is split into two planes of capacity floats each. In mono the second pointer is
    // just past the end and is not used.
    std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(m_converted.data()),
                            reinterpret_cast<std::uint8_t*>(m_converted.data() + capacity)};
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(audio.data()) +
                                 skip * source.bytesPerFrame()};
    const int converted = swr_convert(m_resampler.get(), out, capacity, in, static_cast<int>(keep));
    if (converted < 0) {
        throw MediaError(ffmpegErrorMessage("audio resampler", converted));
    }
    void* planes[2] = {out[0], out[1]};
    if (av_audio_fifo_write(m_fifo.get(), planes, converted) < converted) {
        throw std::bad_alloc();
    }
    // Counts what came out, not what went in; the remainder shows up as pending in the next call.
    m_written += converted;
    encodeFromFifo(muxer, false);
}

void AudioTrackEncoder::encodeFromFifo(MovieMuxer& muxer, bool final) {
    const int frameSize = m_codec->frame_size;
    // With 2500 frames queued and a frame size of 1024, two frames are encoded and 452 stay for
    // later. A final call also sends those 452 as a short last frame, with pts 2048 if these were
    // the first.
    while (av_audio_fifo_size(m_fifo.get()) >= frameSize ||
           (final && av_audio_fifo_size(m_fifo.get()) > 0)) {
        const int n = std::min(frameSize, av_audio_fifo_size(m_fifo.get()));
        // Drops the previous buffer, which the encoder may still reference, so
        // av_frame_get_buffer() allocates a fresh one. That call needs the format, sample count
        // and layout set first.
        av_frame_unref(m_frame.get());
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = m_settings.sampleRate;
        m_frame->nb_samples = n;
        int error = av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout);
        if (error >= 0) {
            error = av_frame_get_buffer(m_frame.get(), 0);
        }
        if (error < 0) {
            throw MediaError(ffmpegErrorMessage("AAC encoder frame", error));
        }
        if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(m_frame->data), n) < n) {
            throw MediaError("AAC encoder: audio queue underrun");
        }
        m_frame->pts = m_encoded;
        m_encoded += n;
        sendFrame(m_frame.get(), muxer);
    }
}

void AudioTrackEncoder::sendFrame(AVFrame* frame, MovieMuxer& muxer) {
    int error = avcodec_send_frame(m_codec.get(), frame);
    // A null frame starts draining; AVERROR_EOF then only means that draining had already begun.
    if (error < 0 && !(frame == nullptr && error == AVERROR_EOF)) {
        throw MediaError(ffmpegErrorMessage("AAC encoder", error));
    }
    for (;;) {
        error = avcodec_receive_packet(m_codec.get(), m_packet.get());
        // EAGAIN means the encoder wants more input, EOF that it is fully drained. Reading until
        // one of them leaves the encoder ready to accept the next frame.
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return;
        }
        if (error < 0) {
            throw MediaError(ffmpegErrorMessage("AAC encoder", error));
        }
        muxer.write(m_packet.get(), m_stream, m_codec->time_base);
    }
}

void AudioTrackEncoder::finish(const SessionTimes& session, MovieMuxer& muxer) {
    (void)session;
    // What the resampler still holds (only when resampling between rates).
    if (m_resampler) {
        const int capacity = swr_get_out_samples(m_resampler.get(), 0);
        if (capacity > 0) {
            m_converted.resize(static_cast<std::size_t>(capacity) * m_settings.channels);
            std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(m_converted.data()),
                                    reinterpret_cast<std::uint8_t*>(m_converted.data() + capacity)};
            // Null input makes the resampler flush its remaining samples.
            const int converted = swr_convert(m_resampler.get(), out, capacity, nullptr, 0);
            if (converted > 0) {
                void* planes[2] = {out[0], out[1]};
                av_audio_fifo_write(m_fifo.get(), planes, converted);
                m_written += converted;
            }
        }
    }
    // The short last frame must go in before the null frame, after which the encoder accepts no
    // more input.
    encodeFromFifo(muxer, true);
    sendFrame(nullptr, muxer);
}

} // namespace

std::unique_ptr<TrackEncoder> makeAudioTrackEncoder(const AudioOutputSettings& settings,
                                                    bool realTime) {
    return std::make_unique<AudioTrackEncoder>(settings, realTime);
}

} // namespace zin
