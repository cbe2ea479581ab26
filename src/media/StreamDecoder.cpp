// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/StreamDecoder.h"

#include "base/MediaTime.h"

#include <algorithm>
#include <stdexcept>

namespace zin {

// Feeds one track's packets to an FFmpeg decoder and hands its pictures out one at a time. Packets
// come either from an input of its own or from a SharedDemuxer, and decode() is the one loop that
// pulls them. open() builds the whole state at the start of the stream, and seekBefore runs it
// again when an own input has to go back there. seekBefore has to decode a frame to learn where it
// landed, so it parks that frame in m_held and nextFrame gives it out before decoding more.
StreamDecoder::StreamDecoder(const std::filesystem::path& url, const AssetTrack& track, int threads)
    : m_name(url.string())
    , m_track(track)
    , m_threads(std::max(0, threads))
    , m_held(makeFrame()) {
    open();
}

StreamDecoder::StreamDecoder(std::shared_ptr<SharedDemuxer> demuxer, const AssetTrack& track,
                             int threads)
    : m_name(demuxer ? demuxer->url().string() : std::string())
    , m_track(track)
    , m_shared(std::move(demuxer))
    , m_threads(std::max(0, threads))
    , m_held(makeFrame()) {
    if (!m_shared) {
        throw std::invalid_argument("StreamDecoder: no demuxer");
    }
    open();
}

StreamDecoder::~StreamDecoder() {
    if (m_shared && m_stream != nullptr) {
        // Ends the keeping of packets for a reader that is gone. After readOnAlone m_shared is
        // empty, so the stream is not released twice.
        m_shared->unshare(m_stream->index);
    }
}

FormatInputPtr StreamDecoder::openOwnInput() const {
    return openMovieInput(m_name, m_track.streamIndex);
}

AVStream* StreamDecoder::checkedStream(const AVFormatContext* format) const {
    const AssetTrack& track = m_track;
    if (track.streamIndex < 0 || track.streamIndex >= static_cast<int>(format->nb_streams)) {
        throw MediaError(m_name + ": no track " + std::to_string(track.trackID));
    }
    AVStream* stream = format->streams[track.streamIndex];
    // Any track that is not video is expected to be audio.
    const AVMediaType expected =
        track.mediaType == MediaType::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    if (stream->codecpar->codec_type != expected) {
        throw MediaError(m_name + ": track " + std::to_string(track.trackID) + " is not " +
                         (expected == AVMEDIA_TYPE_VIDEO ? "video" : "audio"));
    }
    return stream;
}

// The codec is left open with its state, so the new input must continue with exactly the packet
// after the last one given: with m_packetsRead at 3, three packets of the stream are dropped and
// the next read yields the fourth. Counting from the start works because a shared stream cannot
// seek.
void StreamDecoder::readOnAlone() {
    // Opened first: if this throws, the decoder still has its shared demuxer and a valid m_stream.
    FormatInputPtr own = openOwnInput();
    m_shared->unshare(m_stream->index);
    // m_stream points into the shared demuxer's format, which this may free, so its index is used
    // before and the pointer is replaced after.
    m_shared.reset();
    m_format = std::move(own);
    m_stream = checkedStream(m_format.get());
    // The same packets of the stream come in the same order: those given already are
    // passed over unread by the decoder.
    for (std::int64_t passed = 0; passed < m_packetsRead;) {
        if (av_read_frame(m_format.get(), m_packet.get()) < 0) {
            break; // the next read ends the stream, as it would have ended alone
        }
        if (m_packet->stream_index == m_stream->index) {
            ++passed;
        }
        av_packet_unref(m_packet.get());
    }
}

// m_skipTarget is not reset, so a skip asked for earlier also holds after a reopening. With a
// shared demuxer this runs only once, since share() refuses the same stream a second time.
void StreamDecoder::open() {
    m_stream = nullptr;
    m_codec.reset();
    m_format.reset();
    m_inputEnded = false;
    m_moved = false;
    m_packetsRead = 0;
    m_latestBeforeTarget = AV_NOPTS_VALUE;
    m_holding = false;
    av_frame_unref(m_held.get());
    const AssetTrack& track = m_track;

    if (m_shared) {
        const AVFormatContext* format = m_shared->format();
        m_stream = checkedStream(format);
        m_shared->share(track.streamIndex);
    } else {
        m_format = openOwnInput();
        m_stream = checkedStream(m_format.get());
    }

    const AVCodec* codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
    if (codec == nullptr) {
        throw MediaError::undecodable(m_name + ": no decoder for " +
                                          avcodec_get_name(m_stream->codecpar->codec_id),
                                      m_name, track.mediaType);
    }
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_codec) {
        throw std::bad_alloc();
    }
    int error = avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar);
    if (error < 0) {
        throw fileMediaError(m_name, error);
    }
    // The codec parameters carry no time base, so the decoder is told the packets' units here;
    // like the thread count, it is set before the codec opens.
    m_codec->pkt_timebase = m_stream->time_base;
    m_codec->thread_count = m_threads;
    error = avcodec_open2(m_codec.get(), codec, nullptr);
    if (error < 0) {
        throw MediaError(ffmpegErrorMessage(m_name + ": " + codec->name, error));
    }
    if (!m_packet) {
        m_packet = makePacket();
    }
}

namespace {

// The last tick of `timeBase` not later than `time`.
std::int64_t ticksAtOrBefore(MediaTime time, AVRational timeBase) {
    // Rounds towards minus infinity: 1/7 s in units of 1/90000 is 12857.14 and gives 12857, while
    // -1/7 s gives -12858. The divisor is widened to 64 bits before it is multiplied.
    return av_rescale_rnd(time.value, timeBase.den,
                          static_cast<std::int64_t>(time.timescale) * timeBase.num, AV_ROUND_DOWN);
}

} // namespace

void StreamDecoder::skipHiddenBefore(MediaTime time) {
    m_skipTarget = time.isValid() ? ticksAtOrBefore(time, m_stream->time_base) : AV_NOPTS_VALUE;
    m_latestBeforeTarget = AV_NOPTS_VALUE;
    if (m_skipTarget == AV_NOPTS_VALUE) {
        // decode() sets skip_frame only while there is a target, so the last packet's setting
        // would otherwise stay in force.
        m_codec->skip_frame = AVDISCARD_DEFAULT;
    }
}

MediaTime StreamDecoder::keyFrameBefore(MediaTime time) const {
    if (!time.isValid()) {
        return MediaTime::invalid();
    }
    // The entry is looked up and read within one call, because under a shared demuxer another
    // thread's reading may grow the index as soon as the lock is released.
    const auto search = [&](const AVFormatContext*) {
        const int i = av_index_search_timestamp(
            m_stream, ticksAtOrBefore(time, m_stream->time_base), AVSEEK_FLAG_BACKWARD);
        if (i < 0) {
            return MediaTime::invalid();
        }
        const AVIndexEntry* entry = avformat_index_get_entry(m_stream, i);
        return entry != nullptr ? mediaTimeFrom(entry->timestamp, m_stream->time_base)
                                : MediaTime::invalid();
    };
    return m_shared ? m_shared->withFormat(search) : search(m_format.get());
}

bool StreamDecoder::nextFrame(AVFrame* frame) {
    if (m_holding) {
        m_holding = false;
        // av_frame_move_ref overwrites its destination without releasing it.
        av_frame_unref(frame);
        av_frame_move_ref(frame, m_held.get());
        return true;
    }
    return decode(frame);
}

void StreamDecoder::seekBefore(MediaTime time) {
    if (!time.isValid()) {
        return;
    }
    const AVRational timeBase = m_stream->time_base;
    const std::int64_t target = ticksAtOrBefore(time, timeBase);
    const std::int64_t first = m_stream->start_time != AV_NOPTS_VALUE ? m_stream->start_time : 0;
    if (m_shared) {
        if (target <= first && !m_moved) {
            return; // at the start already
        }
        throw std::logic_error("StreamDecoder: a stream read through a shared demuxer cannot move");
    }
    // The index finds key frames by decoding time; with reordered pictures the key frame
    // found may be shown after `time`. Each miss looks again a longer way back.
    std::int64_t wanted = target;
    // One second in ticks, at least 1 for a time base coarser than that. With 1/90000, a target of
    // 900000 and a landing at 930000, the next try is at 810000, and a miss there goes back
    // another 180000.
    std::int64_t step = std::max<std::int64_t>(1, av_rescale(1, timeBase.den, timeBase.num));
    for (;;) {
        if (wanted <= first) {
            // Nothing earlier than the first frame: read from the start.
            if (m_moved) {
                open();
            }
            return;
        }
        const int error =
            avformat_seek_file(m_format.get(), m_stream->index, INT64_MIN, wanted, wanted, 0);
        // Set even if the seek failed, since the input's position is then unknown and only a
        // reopening leads back to the start.
        m_moved = true;
        // Packets read before the move say nothing about those that follow; an old value could
        // have pictures skipped in favour of one that is not read again.
        m_latestBeforeTarget = AV_NOPTS_VALUE;
        m_holding = false;
        av_frame_unref(m_held.get());
        avcodec_flush_buffers(m_codec.get());
        m_inputEnded = false;
        if (error < 0 || !decode(m_held.get())) {
            open(); // the container cannot seek there: the slow way is still right
            return;
        }
        m_holding = true;
        const std::int64_t landed = m_held->best_effort_timestamp != AV_NOPTS_VALUE
                                        ? m_held->best_effort_timestamp
                                        : m_held->pts;
        // A frame without any timestamp is accepted, as there is nothing to compare.
        if (landed == AV_NOPTS_VALUE || landed <= target) {
            return;
        }
        wanted = std::min(wanted, landed) - step;
        step *= 2;
    }
}

// Takes a finished picture if there is one, and otherwise sends a single packet and asks again.
// Reordering and frame threads may need several packets before the first picture comes out.
bool StreamDecoder::decode(AVFrame* frame) {
    m_moved = true;
    for (;;) {
        int error = avcodec_receive_frame(m_codec.get(), frame);
        if (error == 0) {
            return true;
        }
        if (error == AVERROR_EOF) {
            return false;
        }
        if (error == AVERROR_INVALIDDATA) {
            continue; // a damaged picture (threaded decoders report it here): skip it
        }
        if (error != AVERROR(EAGAIN)) {
            throw fileMediaError(m_name, error);
        }
        if (m_inputEnded) {
            return false; // the decoder was drained and wants more: nothing left
        }
        // The decoder wants input: the next packet of our stream, or the end.
        for (;;) {
            error = m_shared ? m_shared->read(m_stream->index, m_packet.get())
                             : av_read_frame(m_format.get(), m_packet.get());
            if (m_shared && error == SharedDemuxer::cutShort) {
                readOnAlone();
                // m_shared is empty now, so the next turn reads from the decoder's own input.
                continue;
            }
            if (error < 0) {
                // Only a true end, or an error at the very end of a file cut short, ends
                // the stream; damage in the middle of a file is a failure. (A shared
                // demuxer has told the two apart already.)
                if (error != AVERROR_EOF && (m_shared || !atEndOfFile(m_format.get()))) {
                    throw fileMediaError(m_name, error);
                }
                m_inputEnded = true;
                // An empty packet starts draining: the outer loop then collects the pictures still
                // delayed inside the decoder until it reports the end.
                avcodec_send_packet(m_codec.get(), nullptr);
                break;
            }
            if (m_packet->stream_index != m_stream->index) {
                av_packet_unref(m_packet.get());
                continue;
            }
            // Counted before sending, so damaged packets count too and readOnAlone passes over
            // them as well.
            ++m_packetsRead;
            if (m_skipTarget != AV_NOPTS_VALUE) {
                const std::int64_t pts = m_packet->pts;
                // With a target of 3000 and packets in the order 0, 3000, 1000, 6000, the third is
                // hidden by the second and is dropped if no picture refers to it; 6000 lies past
                // the target and leaves the latest time at 3000.
                const bool hidden = pts != AV_NOPTS_VALUE &&
                                    m_latestBeforeTarget != AV_NOPTS_VALUE &&
                                    pts < m_latestBeforeTarget;
                if (pts != AV_NOPTS_VALUE && pts <= m_skipTarget &&
                    (m_latestBeforeTarget == AV_NOPTS_VALUE || pts > m_latestBeforeTarget)) {
                    m_latestBeforeTarget = pts;
                }
                // Read per packet, also by the decoder's frame threads.
                m_codec->skip_frame = hidden ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            }
            error = avcodec_send_packet(m_codec.get(), m_packet.get());
            av_packet_unref(m_packet.get());
            if (error == AVERROR_INVALIDDATA) {
                continue; // a damaged packet: skip it
            }
            if (error < 0) {
                throw fileMediaError(m_name, error);
            }
            break;
        }
    }
}

MediaTime mediaTimeFrom(std::int64_t value, AVRational timeBase) {
    if (value == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) {
        return MediaTime::invalid();
    }
    // Units of 1/den convert exactly. Others are rounded to the nearest 1/90000 s: 3 units of
    // 1001/30000 become 9009.
    if (timeBase.num == 1) {
        return MediaTime::make(value, timeBase.den);
    }
    return MediaTime::make(av_rescale_q(value, timeBase, AVRational{1, 90000}), 90000);
}

} // namespace zin
