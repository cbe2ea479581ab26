// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ColorConversion.h"
#include "media/MediaAsset.h"
#include "media/MovieMuxer.h"
#include "media/TrackEncoder.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace zin {

namespace {

// Fine enough for host-clock frame times; what the movie's video track counts in.
constexpr AVRational kVideoTimeBase{1, 90000};

class VideoTrackEncoder final : public TrackEncoder {
public:
    VideoTrackEncoder(VideoOutputSettings settings, bool realTime)
        : m_settings(std::move(settings))
        , m_realTime(realTime) {}

    void open(AVFormatContext* format) override;
    void encode(SampleBuffer buffer, const SessionTimes& session, MovieMuxer& muxer) override;
    void finish(const SessionTimes& session, MovieMuxer& muxer) override;

private:
    void drain(MovieMuxer& muxer);
    void describe(AVFrame* frame) const;
    AVFrame* converted(const std::shared_ptr<PixelBuffer>& image);
    AVFrame* wrapped(std::shared_ptr<PixelBuffer> image);
    std::int64_t ticks(MediaTime sourceTime, const SessionTimes& session) const;

    const VideoOutputSettings m_settings;
    const bool m_realTime;
    CodecContextPtr m_codec;
    AVStream* m_stream = nullptr;
    // The encoder's input picture converted from BGRA (its buffers made on the first
    // BGRA picture), and the one that refers to an I420 picture's own planes.
    FramePtr m_frame;
    FramePtr m_wrapped;
    PacketPtr m_packet;
    // The picture m_frame holds converted: a repeated picture (the recorder's filler
    // appends the same buffer again) is encoded from it without converting again.
    // Watched, not held: a picture nobody appends again goes back to its pool at once.
    std::weak_ptr<PixelBuffer> m_converted;
    bool m_haveLast = false;
    std::int64_t m_lastPts = 0;
    std::int64_t m_lastForcedKey = 0;
    std::int64_t m_keyInterval = 0; // ticks; 0: no limit of our own
    // Ticks from the first frame to the second key frame (real time only; else as
    // m_keyInterval).
    std::int64_t m_firstKeyInterval = 0;
    bool m_forcedAfterFirst = false;
    std::int64_t m_nominalDuration = 0;
    // Duration of each frame sent and not yet out of the encoder, by its pts: the next
    // frame's pts minus its own once known. The muxer needs true durations to close
    // each fragment and the movie on the right time; see `drain` for which packet
    // carries which.
    std::map<std::int64_t, std::int64_t> m_durations;
};

std::int64_t VideoTrackEncoder::ticks(MediaTime sourceTime, const SessionTimes& session) const {
    return session.movieTicks(sourceTime, kVideoTimeBase.den);
}

void VideoTrackEncoder::open(AVFormatContext* format) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        throw MediaError("H.264 encoder: libx264 is not available in this FFmpeg");
    }
    if (m_settings.width < 2 || m_settings.height < 2 || m_settings.width % 2 != 0 ||
        m_settings.height % 2 != 0) {
        throw MediaError("H.264 encoder: the picture size " + std::to_string(m_settings.width) +
                         "x" + std::to_string(m_settings.height) + " is not a positive even size");
    }
    const double fps =
        m_settings.expectedSourceFrameRate > 0 ? m_settings.expectedSourceFrameRate : 30.0;
    EncoderStream opened = openEncoderStream(format, codec, "H.264", [&](AVCodecContext& c) {
        c.width = m_settings.width;
        c.height = m_settings.height;
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        c.time_base = kVideoTimeBase;
        c.framerate = av_d2q(fps, 100000);
        c.sample_aspect_ratio = {1, 1};
        c.color_primaries = AVCOL_PRI_BT709;
        c.color_trc = AVCOL_TRC_BT709;
        c.colorspace = AVCOL_SPC_BT709;
        c.color_range = AVCOL_RANGE_MPEG;
        c.thread_count = std::max(0, m_settings.encoderThreads); // 0: x264 picks
        c.gop_size =
            m_settings.maxKeyFrameInterval > 0
                ? m_settings.maxKeyFrameInterval
                : (m_settings.expectedSourceFrameRate > 0
                       ? static_cast<int>(std::lround(2 * m_settings.expectedSourceFrameRate))
                       : 250);
        if (m_settings.averageBitRate > 0) {
            c.bit_rate = m_settings.averageBitRate;
        } else {
            av_opt_set(c.priv_data, "crf", "20", 0);
        }
        const std::string preset = videoPresetFor(m_settings, m_realTime);
        const int error = av_opt_set(c.priv_data, "preset", preset.c_str(), 0);
        if (error < 0) {
            throw MediaError(ffmpegErrorMessage("H.264 encoder preset " + preset, error));
        }
        av_opt_set(c.priv_data, "profile", "high", 0);
        std::string params;
        if (m_settings.lookaheadFrames >= 0) {
            params =
                "rc-lookahead=" + std::to_string(m_settings.lookaheadFrames) +
                ":sync-lookahead=" + std::to_string(std::max(0, m_settings.lookaheadThreadFrames));
        }
        if (!m_settings.encoderOptions.empty()) {
            params += (params.empty() ? "" : ":") + m_settings.encoderOptions;
        }
        if (!params.empty()) {
            av_opt_set(c.priv_data, "x264-params", params.c_str(), 0);
        }
    });
    m_codec = std::move(opened.codec);
    m_stream = opened.stream;
    AVCodecContext* c = m_codec.get();
    m_stream->avg_frame_rate = c->framerate;

    m_frame = makeFrame();
    describe(m_frame.get());
    m_wrapped = makeFrame();
    m_packet = makePacket();

    double keySeconds = m_settings.maxKeyFrameIntervalDuration;
    if (m_realTime) {
        keySeconds = keySeconds > 0 ? std::min(keySeconds, kRealTimeKeyFrameSeconds)
                                    : kRealTimeKeyFrameSeconds;
    }
    m_keyInterval = static_cast<std::int64_t>(std::llround(keySeconds * kVideoTimeBase.den));
    m_firstKeyInterval =
        m_realTime ? static_cast<std::int64_t>(std::llround(
                         std::min(keySeconds, kRealTimeFirstKeyFrameSeconds) * kVideoTimeBase.den))
                   : m_keyInterval;
    m_nominalDuration = static_cast<std::int64_t>(std::llround(kVideoTimeBase.den / fps));
}

void VideoTrackEncoder::encode(SampleBuffer buffer, const SessionTimes& session,
                               MovieMuxer& muxer) {
    const std::int64_t pts = ticks(buffer.presentationTimeStamp(), session);
    if (pts == AV_NOPTS_VALUE || pts < 0) {
        return; // before the session
    }
    if (session.end.isValid()) {
        const std::int64_t end = ticks(session.end, session);
        if (end != AV_NOPTS_VALUE && pts >= end) {
            return;
        }
    }
    if (m_haveLast && pts <= m_lastPts) {
        return; // two source times that round onto one tick
    }

    const MediaTime declared = buffer.duration().convertScale(kVideoTimeBase.den);
    std::shared_ptr<PixelBuffer> image = buffer.imageBuffer();
    buffer = SampleBuffer();
    AVFrame* frame =
        image->format() == PixelBuffer::Format::i420 ? wrapped(std::move(image)) : converted(image);
    // x264 can take a frame's time to take the picture in: a BGRA source goes back to
    // its pool now, and a full-size picture fewer is alive meanwhile.
    image.reset();

    if (m_haveLast) {
        m_durations[m_lastPts] = pts - m_lastPts;
    }
    m_durations[pts] =
        declared.isValid() && declared.value > 0 ? declared.value : m_nominalDuration;

    const std::int64_t interval = m_forcedAfterFirst ? m_keyInterval : m_firstKeyInterval;
    const bool forceKey = m_haveLast && interval > 0 && pts - m_lastForcedKey >= interval;
    if (!m_haveLast || forceKey) {
        m_lastForcedKey = pts;
    }
    m_forcedAfterFirst = m_forcedAfterFirst || forceKey;
    frame->pts = pts;
    frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_haveLast = true;
    m_lastPts = pts;

    const int error = avcodec_send_frame(m_codec.get(), frame);
    // x264 has copied the picture in: an I420 picture goes back to its owner.
    av_frame_unref(m_wrapped.get());
    if (error < 0) {
        throw MediaError(ffmpegErrorMessage("H.264 encoder", error));
    }
    drain(muxer);
}

void VideoTrackEncoder::describe(AVFrame* frame) const {
    const AVCodecContext* c = m_codec.get();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = c->width;
    frame->height = c->height;
    frame->color_primaries = c->color_primaries;
    frame->color_trc = c->color_trc;
    frame->colorspace = c->colorspace;
    frame->color_range = c->color_range;
}

AVFrame* VideoTrackEncoder::converted(const std::shared_ptr<PixelBuffer>& image) {
    if (image == m_converted.lock()) {
        return m_frame.get(); // the same picture again: converted already
    }
    int error = m_frame->buf[0] == nullptr ? av_frame_get_buffer(m_frame.get(), 0)
                                           // x264 copies the picture in, so the frame is
                                           // normally writable again here; if the encoder
                                           // still held it, this gives it a fresh buffer.
                                           : av_frame_make_writable(m_frame.get());
    if (error < 0) {
        throw MediaError(ffmpegErrorMessage("H.264 encoder frame", error));
    }
    convertBGRAToI420BT709(image->baseAddress(), image->bytesPerRow(), image->width(),
                           image->height(),
                           {m_frame->data[0], m_frame->linesize[0], m_frame->data[1],
                            m_frame->linesize[1], m_frame->data[2], m_frame->linesize[2]});
    m_converted = image;
    return m_frame.get();
}

// A frame over the picture's own planes, holding the picture until the encoder lets go
// of the frame: nothing is converted or copied on the way to x264.
AVFrame* VideoTrackEncoder::wrapped(std::shared_ptr<PixelBuffer> image) {
    AVFrame* frame = m_wrapped.get();
    av_frame_unref(frame);
    describe(frame);
    const std::size_t bytes =
        static_cast<std::size_t>(image->bytesPerRow()) * image->height() +
        static_cast<std::size_t>(image->chromaBytesPerRow()) * image->height(); // both chroma
    std::uint8_t* luma = image->baseAddress();
    frame->data[0] = luma;
    frame->linesize[0] = image->bytesPerRow();
    for (int i = 0; i < 2; ++i) {
        frame->data[1 + i] = image->chromaPlane(i);
        frame->linesize[1 + i] = image->chromaBytesPerRow();
    }
    auto* holder = new std::shared_ptr<PixelBuffer>(std::move(image));
    frame->buf[0] = av_buffer_create(
        luma, bytes,
        [](void* opaque, std::uint8_t*) {
            delete static_cast<std::shared_ptr<PixelBuffer>*>(opaque);
        },
        holder, AV_BUFFER_FLAG_READONLY);
    if (frame->buf[0] == nullptr) {
        delete holder;
        throw MediaError("H.264 encoder frame: out of memory");
    }
    return frame;
}

void VideoTrackEncoder::finish(const SessionTimes& session, MovieMuxer& muxer) {
    if (m_haveLast && session.end.isValid()) {
        const std::int64_t end = ticks(session.end, session);
        if (end != AV_NOPTS_VALUE && end > m_lastPts) {
            m_durations[m_lastPts] = end - m_lastPts;
        }
    }
    const int error = avcodec_send_frame(m_codec.get(), nullptr);
    if (error < 0 && error != AVERROR_EOF) {
        throw MediaError(ffmpegErrorMessage("H.264 encoder", error));
    }
    drain(muxer);
    m_converted.reset();
    // The codec's pictures and lookahead (much of an export's memory) go before
    // the muxer writes the movie index, which with the index first takes a buffer of
    // twice its size: a long movie's peak is then not the two together.
    m_codec.reset();
    m_frame.reset();
    m_wrapped.reset();
}

void VideoTrackEncoder::drain(MovieMuxer& muxer) {
    for (;;) {
        const int error = avcodec_receive_packet(m_codec.get(), m_packet.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return;
        }
        if (error < 0) {
            throw MediaError(ffmpegErrorMessage("H.264 encoder", error));
        }
        // Packets leave in decode order, and a container times each sample by the
        // distance to the next one's decode time; the track ends at the last packet's
        // decode time plus its duration. x264's decode times are the presentation times
        // in order, shifted by the reordering delay, so the k-th packet out lasts as long
        // as the k-th picture shown: the earliest one still waiting here. Keying by the
        // packet's own time instead would give the last packet (a reordered B-picture
        // when the stop falls there) its own 1/30 s and end the movie early.
        if (auto it = m_durations.begin(); it != m_durations.end()) {
            m_packet->duration = it->second;
            m_durations.erase(it);
        }
        muxer.write(m_packet.get(), m_stream, m_codec->time_base);
    }
}

} // namespace

std::string videoPresetFor(const VideoOutputSettings& settings, bool realTime) {
    if (!settings.encoderPreset.empty()) {
        return settings.encoderPreset;
    }
    return realTime ? kRealTimeVideoPreset : kOfflineVideoPreset;
}

std::unique_ptr<TrackEncoder> makeVideoTrackEncoder(const VideoOutputSettings& settings,
                                                    bool realTime) {
    return std::make_unique<VideoTrackEncoder>(settings, realTime);
}

} // namespace zin
