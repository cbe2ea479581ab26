// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/SharedDemuxer.h"

#include <stdexcept>

namespace zin {

SharedDemuxer::SharedDemuxer(const std::filesystem::path& url)
    : m_url(url)
    , m_format(openMovieInput(m_url, -1)) {}

void SharedDemuxer::share(int stream) {
    std::lock_guard lock(m_mutex);
    if (stream < 0 || stream >= static_cast<int>(m_format->nb_streams)) {
        throw std::out_of_range("SharedDemuxer: no stream " + std::to_string(stream));
    }
    if (m_reading) {
        throw std::logic_error("SharedDemuxer: stream " + std::to_string(stream) +
                               " shared after reading began");
    }
    if (!m_streams.try_emplace(stream).second) {
        throw std::logic_error("SharedDemuxer: stream " + std::to_string(stream) +
                               " was shared before");
    }
    m_format->streams[stream]->discard = AVDISCARD_DEFAULT;
}

void SharedDemuxer::unshare(int stream) noexcept {
    std::lock_guard lock(m_mutex);
    const auto shared = m_streams.find(stream);
    if (shared != m_streams.end() && !shared->second.done) {
        shared->second.done = true;
        shared->second.kept.clear();
        m_format->streams[stream]->discard = AVDISCARD_ALL;
    }
}

int SharedDemuxer::read(int stream, AVPacket* packet) {
    std::lock_guard lock(m_mutex);
    const auto found = m_streams.find(stream);
    if (found == m_streams.end() || found->second.done) {
        throw std::logic_error("SharedDemuxer: stream " + std::to_string(stream) +
                               " is not shared");
    }
    Shared& shared = found->second;
    m_reading = true;
    av_packet_unref(packet);
    if (!shared.kept.empty()) {
        av_packet_move_ref(packet, shared.kept.front().get());
        shared.kept.pop_front();
        ++shared.given;
        return 0;
    }
    while (m_stopped == 0) {
        const int error = av_read_frame(m_format.get(), packet);
        if (error < 0) {
            av_packet_unref(packet);
            // Only a true end, or an error at the very end of a file cut short, ends the
            // streams; damage in the middle of a file is a failure.
            m_stopped = error == AVERROR_EOF || atEndOfFile(m_format.get()) ? AVERROR_EOF : error;
            break;
        }
        if (packet->stream_index == stream) {
            ++shared.given;
            return 0;
        }
        const auto other = m_streams.find(packet->stream_index);
        if (other != m_streams.end() && !other->second.done) {
            PacketPtr keep = makePacket();
            av_packet_move_ref(keep.get(), packet);
            other->second.kept.push_back(std::move(keep));
        } else {
            av_packet_unref(packet);
        }
    }
    if (m_stopped != AVERROR_EOF) {
        return m_stopped;
    }
    // A file cut short (a movie whose writer died) ends at the first sample that lies
    // past its end, which may be another stream's than one whose samples of that time
    // still lie before it: a stream whose index holds more than it was given is told so.
    const int indexed = avformat_index_get_entries_count(m_format->streams[stream]);
    return shared.given < indexed ? cutShort : AVERROR_EOF;
}

} // namespace zin
