// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MovieMuxer.h"

#include "media/MediaAsset.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <string>

namespace zin {

namespace {

struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

} // namespace

MovieMuxer::MovieMuxer(std::filesystem::path url, bool quickTime, MovieLayout layout,
                       double fragmentSeconds)
    : m_url(std::move(url))
    , m_layout(layout)
    , m_fragmentSeconds(fragmentSeconds) {
    AVFormatContext* raw = nullptr;
    const std::string name = m_url.string();
    const int error =
        avformat_alloc_output_context2(&raw, nullptr, quickTime ? "mov" : "mp4", name.c_str());
    if (error < 0) {
        throw MediaError(ffmpegErrorMessage(name, error));
    }
    m_context.reset(raw);
}

MovieMuxer::~MovieMuxer() {
    close();
}

void MovieMuxer::open() {
    const std::string name = m_url.string();
    std::lock_guard lock(m_mutex);
    int error = avio_open(&m_context->pb, name.c_str(), AVIO_FLAG_WRITE);
    if (error < 0) {
        throw fileMediaError(m_url, error, true);
    }
    m_open = true;

    AVDictionary* raw = nullptr;
    switch (m_layout) {
    case MovieLayout::standard:
        break;
    case MovieLayout::fastStart:
        av_dict_set(&raw, "movflags", "+faststart", 0);
        break;
    case MovieLayout::fragmented:
        // A fragment at every key frame and at the latest after fragmentSeconds of any
        // track. delay_moov writes the header together with the first fragment, which
        // lets it carry the edit lists that put the first picture at time zero despite
        // B-frame reordering and that hide the AAC priming samples.
        av_dict_set(&raw, "movflags", "+frag_keyframe+empty_moov+delay_moov", 0);
        av_dict_set_int(&raw, "frag_duration",
                        static_cast<int64_t>(m_fragmentSeconds * AV_TIME_BASE), 0);
        // Hand every completed fragment to the kernel at once, so a process that dies
        // loses only what was still being gathered.
        m_context->flush_packets = 1;
        break;
    }
    std::unique_ptr<AVDictionary, DictionaryDeleter> options(raw);
    raw = options.release();
    error = avformat_write_header(m_context.get(), &raw);
    options.reset(raw);
    if (error < 0) {
        throw fileMediaError(m_url, error, true);
    }
}

void MovieMuxer::write(AVPacket* packet, AVStream* stream, AVRational codecTimeBase) {
    av_packet_rescale_ts(packet, codecTimeBase, stream->time_base);
    packet->stream_index = stream->index;
    std::lock_guard lock(m_mutex);
    // Fragments gather per track inside the muxer, so a fragmented movie is written
    // packet by packet as it comes; an interleaving queue would hold back a fragment for
    // as long as a silent track (a microphone nobody speaks into) sends nothing. The other
    // layouts interleave the tracks by time, which players reading over a network want.
    const int error = m_layout == MovieLayout::fragmented
                          ? av_write_frame(m_context.get(), packet)
                          : av_interleaved_write_frame(m_context.get(), packet);
    av_packet_unref(packet);
    if (error < 0) {
        throw fileMediaError(m_url, error, true);
    }
}

void MovieMuxer::finish() {
    std::lock_guard lock(m_mutex);
    int error = 0;
    if (m_layout != MovieLayout::fragmented) {
        error = av_interleaved_write_frame(m_context.get(), nullptr);
    }
    if (error >= 0) {
        error = av_write_trailer(m_context.get());
    }
    if (error >= 0) {
        error = avio_closep(&m_context->pb);
    }
    m_open = false;
    if (error < 0) {
        avio_closep(&m_context->pb);
        throw fileMediaError(m_url, error, true);
    }
}

void MovieMuxer::close() noexcept {
    std::lock_guard lock(m_mutex);
    if (m_open) {
        avio_closep(&m_context->pb);
        m_open = false;
    }
}

} // namespace zin
