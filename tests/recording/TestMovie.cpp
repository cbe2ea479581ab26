// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/TestMovie.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zin::test {

namespace {

// FFmpeg's free functions take the address of the pointer in order to null it. Here that clears
// just the deleter's own copy, which is enough because the unique_ptr gives up its pointer anyway.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// Freeing a format context does not close its file, so the file is closed first. pb is still null
// when writing failed before avio_open().
struct OutputFree {
    void operator()(AVFormatContext* c) const {
        if (c->pb != nullptr) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Output = std::unique_ptr<AVFormatContext, OutputFree>;

// The codec context is owned here, while the stream belongs to the output context and is freed
// with it. A Stream must therefore not be used after its output is gone.
struct Stream {
    Codec codec;
    AVStream* stream = nullptr;
};

// FFmpeg reports errors as negative numbers. One of these becomes a test failure with FFmpeg's own
// text, and the false result lets callers stop; zero and positive results pass.
bool check(int result, const char* what) {
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        ADD_FAILURE() << what << ": " << text;
        return false;
    }
    return true;
}

// Sends `frame` (null: flush) and writes every packet the encoder returns.
bool encode(AVFormatContext* output, Stream& s, AVFrame* frame) {
    if (!check(avcodec_send_frame(s.codec.get(), frame), "send frame")) {
        return false;
    }
    Packet packet(av_packet_alloc());
    for (;;) {
        int result = avcodec_receive_packet(s.codec.get(), packet.get());
        // Both are normal ends: EAGAIN means the encoder wants another frame first, and EOF that a
        // flush has delivered everything.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return true;
        }
        if (!check(result, "receive packet")) {
            return false;
        }
        // The encoder counts in its own time base and the muxer may have picked another for the
        // stream. With 1/10 and 1/1000, for example, a pts of 3 becomes 300, still 0.3 s.
        av_packet_rescale_ts(packet.get(), s.codec->time_base, s.stream->time_base);
        packet->stream_index = s.stream->index;
        // This call takes over the packet's data and leaves the packet blank, so the same packet
        // can serve the next round.
        if (!check(av_interleaved_write_frame(output, packet.get()), "write packet")) {
            return false;
        }
    }
}

// The order matters: the global header flag must be set before the encoder opens, and the
// parameters are copied afterwards because opening fills in the codec's extra data.
bool open(AVFormatContext* output, Stream& s, const AVCodec* codec) {
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (!check(avcodec_open2(s.codec.get(), codec, nullptr), "open encoder")) {
        return false;
    }
    s.stream = avformat_new_stream(output, nullptr);
    s.stream->time_base = s.codec->time_base;
    return check(avcodec_parameters_from_context(s.stream->codecpar, s.codec.get()),
                 "stream parameters");
}

} // namespace

// Sets up the streams, writes the header, then encodes each stream to its end and writes the
// trailer. The smart pointers release everything on an early return, except the options
// dictionary, which is freed by hand.
bool writeTestMovie(const std::filesystem::path& file, const TestMovie& movie) {
    av_log_set_level(AV_LOG_ERROR); // the encoders' statistics are of no interest here
    AVFormatContext* raw = nullptr;
    if (!check(avformat_alloc_output_context2(&raw, nullptr, "mov", file.c_str()), "output")) {
        return false;
    }
    Output output(raw);

    std::vector<Stream> streams;
    if (movie.videoFrames > 0) {
        // H.264 as the recorder writes it; the QuickTime demuxer reports the picture
        // size of some other codecs only after decoding.
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr) {
            ADD_FAILURE() << "no libx264 encoder";
            return false;
        }
        Stream s{Codec(avcodec_alloc_context3(codec)), nullptr};
        av_opt_set(s.codec->priv_data, "preset", "ultrafast", 0);
        s.codec->thread_count = 1;
        s.codec->width = movie.width;
        s.codec->height = movie.height;
        s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one frame, so the frame index serves as pts: frame 5 is shown at 0.5 s.
        s.codec->time_base = AVRational{1, 10};
        s.codec->framerate = AVRational{10, 1};
        if (!open(output.get(), s, codec)) {
            return false;
        }
        streams.push_back(std::move(s));
    }
    for (int i = 0; i < movie.audioTracks; ++i) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        Stream s{Codec(avcodec_alloc_context3(codec)), nullptr};
        s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        s.codec->sample_rate = 48000;
        av_channel_layout_default(&s.codec->ch_layout, 2);
        s.codec->bit_rate = 64000;
        // One tick is one sample, so pts below counts samples.
        s.codec->time_base = AVRational{1, 48000};
        if (!open(output.get(), s, codec)) {
            return false;
        }
        streams.push_back(std::move(s));
    }

    AVStream* text = nullptr;
    if (movie.textTrack) {
        // Text has no encoder here, so its parameters are filled in directly. It is kept out of
        // `streams`, so no ID from trackIDs is given to it.
        text = avformat_new_stream(output.get(), nullptr);
        text->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        text->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
        text->time_base = AVRational{1, 1000};
    }

    AVDictionary* options = nullptr;
    if (!movie.trackIDs.empty()) {
        // Stops at the shorter of the two lists, so surplus IDs are ignored.
        for (std::size_t i = 0; i < streams.size() && i < movie.trackIDs.size(); ++i) {
            streams[i].stream->id = movie.trackIDs[i];
        }
        av_dict_set(&options, "use_stream_ids_as_track_ids", "1", 0);
    }
    if (!check(avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE), "open file")) {
        av_dict_free(&options);
        return false;
    }
    // The muxer takes the options it knows out of the dictionary and leaves the rest, so it has to
    // be freed whatever the result. This call may also change the streams' time bases, which is
    // why timestamps are rescaled after it.
    const int header = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (!check(header, "write header")) {
        return false;
    }

    // Ten frames give 1.0 s. The audio and the text cue take their length from this value.
    const double seconds = movie.videoFrames > 0 ? movie.videoFrames / 10.0 : 1.0;
    if (text != nullptr) {
        // One cue over the whole movie: a 16-bit length, then the UTF-8 text.
        static const std::uint8_t cue[] = {0, 2, 'h', 'i'};
        Packet packet(av_packet_alloc());
        if (!check(av_new_packet(packet.get(), sizeof cue), "text packet")) {
            return false;
        }
        std::memcpy(packet->data, cue, sizeof cue);
        packet->stream_index = text->index;
        packet->pts = packet->dts = 0;
        packet->duration = av_rescale_q(static_cast<std::int64_t>(seconds * 1000),
                                        AVRational{1, 1000}, text->time_base);
        if (!check(av_interleaved_write_frame(output.get(), packet.get()), "write text")) {
            return false;
        }
    }
    // Each stream is encoded whole before the next one starts. The interleaving write queues
    // packets so that it can order them by time.
    for (Stream& s : streams) {
        Frame frame(av_frame_alloc());
        if (s.codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            frame->format = s.codec->pix_fmt;
            frame->width = s.codec->width;
            frame->height = s.codec->height;
            if (!check(av_frame_get_buffer(frame.get(), 0), "frame buffer")) {
                return false;
            }
            for (int i = 0; i < movie.videoFrames; ++i) {
                // The encoder may still hold a reference to the last picture. This call copies the
                // buffer in that case, so that drawing the next picture does not alter one waiting
                // to be encoded.
                if (!check(av_frame_make_writable(frame.get()), "writable frame")) {
                    return false;
                }
                for (int plane = 0; plane < 3; ++plane) {
                    // In 4:2:0 the two colour planes have half the rows: 24 for a height of 48.
                    const int rows = plane == 0 ? frame->height : frame->height / 2;
                    for (int y = 0; y < rows; ++y) {
                        // Brightness rises by 20 per frame, from 16 in frame 0 to 196 in frame 9,
                        // so neighbouring frames differ. memset keeps the low byte, so frame 12
                        // (256) wraps to 0. A value of 128 in the colour planes means grey.
                        std::memset(frame->data[plane] + y * frame->linesize[plane],
                                    plane == 0 ? 16 + 20 * i : 128, frame->linesize[plane]);
                    }
                }
                frame->pts = i;
                if (!encode(output.get(), s, frame.get())) {
                    return false;
                }
            }
        } else {
            frame->format = s.codec->sample_fmt;
            // The encoder sets its frame size when it is opened, and each frame sent carries that
            // many samples.
            frame->nb_samples = s.codec->frame_size;
            frame->sample_rate = s.codec->sample_rate;
            if (!check(av_channel_layout_copy(&frame->ch_layout, &s.codec->ch_layout),
                       "channel layout") ||
                !check(av_frame_get_buffer(frame.get(), 0), "audio buffer")) {
                return false;
            }
            const auto total = static_cast<std::int64_t>(seconds * s.codec->sample_rate);
            // Whole frames are sent until the total is reached, so the sound can run slightly
            // long: with 1024 samples a frame, 48000 samples take 47 frames, or 48128 samples.
            for (std::int64_t pts = 0; pts < total; pts += frame->nb_samples) {
                if (!check(av_frame_make_writable(frame.get()), "writable frame")) {
                    return false;
                }
                for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                    // The format is planar, with one buffer per channel, and zero bytes are
                    // silence in floating point.
                    std::memset(frame->data[c], 0, sizeof(float) * frame->nb_samples);
                }
                frame->pts = pts;
                if (!encode(output.get(), s, frame.get())) {
                    return false;
                }
            }
        }
        // Encoders hold packets back, so without this flush the end of the stream would be
        // missing.
        if (!encode(output.get(), s, nullptr)) {
            return false;
        }
    }
    // The QuickTime muxer completes the movie's index here; a file abandoned by an earlier return
    // lacks it.
    return check(av_write_trailer(output.get()), "write trailer");
}

} // namespace zin::test
