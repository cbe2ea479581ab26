// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/AssetReader.h"
#include "media/PictureConverter.h"
#include "media/StreamDecoder.h"

#include <new>
#include <stdexcept>

namespace zin {

struct AssetReaderTrackOutput::Decoding {
    Decoding(const std::filesystem::path& url, const std::shared_ptr<SharedDemuxer>& shared,
             const AssetTrack& track, const MediaTimeRange& range, int threads)
        : decoder(shared ? StreamDecoder(shared, track, threads)
                         : StreamDecoder(url, track, threads))
        , range(range)
        , end(range.end())
        , frame(makeFrame())
        , next(makeFrame())
        , after(makeFrame()) {}

    StreamDecoder decoder;
    const MediaTimeRange range;
    const MediaTime end; // invalid: to the end of the movie
    // The picture to hand out next, and the one after it, decoded one ahead so that each
    // picture's duration is the distance to its successor (containers do not always carry
    // per-sample durations through the demuxer).
    FramePtr frame;
    FramePtr next;
    bool haveNext = false;
    // A picture decoded while looking for the range's first one, handed out after it.
    FramePtr after;
    bool haveAfter = false;
    bool started = false;
    MediaTime lastDuration = MediaTime::invalid();
    std::unique_ptr<PixelBufferPool> pool;
    PictureConverter converter;

    bool decode(AVFrame* into);
    void moveToStart();
    MediaTime timeOf(const AVFrame* picture) const {
        return mediaTimeFrom(picture->best_effort_timestamp, decoder.stream()->time_base);
    }
};

bool AssetReaderTrackOutput::Decoding::decode(AVFrame* into) {
    if (haveAfter) {
        haveAfter = false;
        av_frame_unref(into);
        av_frame_move_ref(into, after.get());
        return true;
    }
    return decoder.nextFrame(into);
}

// Leaves in `next` the picture on screen at the range's start: from the key frame
// before the start, pictures are decoded and dropped until the one after them begins
// later than the start.
void AssetReaderTrackOutput::Decoding::moveToStart() {
    haveNext = false;
    if (range.start <= MediaTime::zero()) {
        // The whole movie from its first picture, whatever its time.
        haveNext = decoder.nextFrame(next.get());
        return;
    }
    decoder.seekBefore(range.start);
    haveNext = decoder.nextFrame(next.get());
    while (haveNext && decoder.nextFrame(after.get())) {
        // An untimed picture is never taken for an earlier one.
        if (timeOf(after.get()) > range.start) {
            haveAfter = true;
            break;
        }
        av_frame_unref(next.get());
        av_frame_move_ref(next.get(), after.get());
    }
}

AssetReaderTrackOutput::AssetReaderTrackOutput(AssetTrack track)
    : m_track(track) {
    if (track.mediaType != MediaType::video) {
        throw std::invalid_argument("AssetReaderTrackOutput: the track is not video");
    }
}

AssetReaderTrackOutput::~AssetReaderTrackOutput() = default;

void AssetReaderTrackOutput::open(const std::filesystem::path& url, const MediaTimeRange& range) {
    m_decoding = std::make_unique<Decoding>(url, sharedDemuxer(), m_track, range, m_threads);
}

std::optional<SampleBuffer> AssetReaderTrackOutput::readNext() {
    if (!m_decoding) {
        return std::nullopt;
    }
    Decoding& d = *m_decoding;
    if (!d.started) {
        d.started = true;
        d.moveToStart();
    }
    if (!d.haveNext) {
        return std::nullopt;
    }
    // The range ends before the first picture presented at or after its end; an empty
    // range holds no picture at all.
    const MediaTime nextTime = d.timeOf(d.next.get());
    if (d.end.isValid() && ((nextTime.isValid() && nextTime >= d.end) || d.end <= d.range.start)) {
        d.haveNext = false;
        return std::nullopt;
    }
    av_frame_unref(d.frame.get());
    av_frame_move_ref(d.frame.get(), d.next.get());
    d.haveNext = d.decode(d.next.get());
    AVFrame* frame = d.frame.get();

    const AVStream* stream = d.decoder.stream();
    const AVRational timeBase = stream->time_base;
    const MediaTime pts = mediaTimeFrom(frame->best_effort_timestamp, timeBase);
    MediaTime duration = MediaTime::invalid();
    if (d.haveNext && d.next->best_effort_timestamp != AV_NOPTS_VALUE &&
        frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        duration =
            mediaTimeFrom(d.next->best_effort_timestamp - frame->best_effort_timestamp, timeBase);
    } else if (frame->pkt_duration > 0) {
        duration = mediaTimeFrom(frame->pkt_duration, timeBase);
    } else if (stream->duration > 0 && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        // The last picture lasts until the track ends.
        const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        const std::int64_t left = start + stream->duration - frame->best_effort_timestamp;
        duration = left > 0 ? mediaTimeFrom(left, timeBase) : d.lastDuration;
    } else {
        duration = d.lastDuration;
    }
    d.lastDuration = duration;

    if (m_keepsRecordedPictures && PictureConverter::isI420BT709(frame)) {
        // The decoded frame itself: its planes stay the decoder's until the buffer dies.
        std::shared_ptr<AVFrame> kept(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
        if (!kept) {
            throw std::bad_alloc();
        }
        av_frame_move_ref(kept.get(), frame);
        std::shared_ptr<PixelBuffer> picture =
            PixelBuffer::wrapI420(kept->data[0], kept->linesize[0], kept->data[1], kept->data[2],
                                  kept->linesize[1], kept->width, kept->height, kept);
        return SampleBuffer::withImage(std::move(picture), pts, duration);
    }
    if (!d.pool || d.pool->width() != frame->width || d.pool->height() != frame->height) {
        d.pool = std::make_unique<PixelBufferPool>(frame->width, frame->height);
    }
    std::shared_ptr<PixelBuffer> picture = d.pool->createPixelBuffer();
    d.converter.convert(frame, *picture);
    av_frame_unref(frame);
    return SampleBuffer::withImage(std::move(picture), pts, duration);
}

void AssetReaderTrackOutput::close() noexcept {
    m_decoding.reset();
}

} // namespace zin
