// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MediaAsset.h"

#include "media/FFmpeg.h"

#include <algorithm>

namespace zin {

namespace {

// Cover art and similar still pictures are streams to FFmpeg but not tracks of a movie.
bool isMovieTrack(const AVStream* stream) {
    const AVMediaType type = stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO) {
        return true;
    }
    return type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

double streamEndSeconds(const AVStream* stream) {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) {
        return 0;
    }
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    return static_cast<double>(start + stream->duration) * av_q2d(stream->time_base);
}

} // namespace

MediaError fileMediaError(const std::filesystem::path& file, int code, bool writing) {
    // The path and code are stored as fields besides being put in the text, so callers can examine
    // them without parsing what().
    return MediaError(ffmpegErrorMessage(file.string(), code), file, code, writing);
}

// Copies what it needs from the headers into m_tracks and m_duration. The demuxer is a local, so
// the file is closed again when construction ends, also when it ends by a throw.
MediaAsset::MediaAsset(std::filesystem::path url)
    : m_url(std::move(url)) {
    // Comes before the open, which could otherwise already print to stderr.
    quietFFmpegLogs();
    const std::string name = m_url.string();
    const FormatInputPtr context = openMovieInput(m_url, kAllStreams);

    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (!isMovieTrack(stream)) {
            continue;
        }
        const AVCodecParameters* codec = stream->codecpar;
        AssetTrack track;
        // QuickTime and MPEG-4 demuxers carry the "tkhd" track ID in AVStream::id;
        // containers without track IDs get 1-based positions, as a movie would number them.
        track.trackID = stream->id > 0 ? stream->id : static_cast<std::int32_t>(i) + 1;
        // Counts skipped streams too, so it stays valid as an index into FFmpeg's streams: with
        // cover art at 0, the first track can have index 1 while sitting at position 0 in
        // m_tracks.
        track.streamIndex = static_cast<int>(i);
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            track.mediaType = MediaType::video;
            track.width = codec->width;
            track.height = codec->height;
        } else {
            track.mediaType = MediaType::audio;
            track.sampleRate = codec->sample_rate;
            track.channels = codec->ch_layout.nb_channels;
        }
        m_tracks.push_back(track);
    }
    if (m_tracks.empty()) {
        throw MediaWithoutTracksError(name + ": the file holds no video or audio track");
    }

    // The container's own duration wins. It is in units of AV_TIME_BASE, so 2500000 becomes 2.5
    // seconds.
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        m_duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    } else {
        // Otherwise the latest stream end counts, and m_duration stays 0 if no stream knows its
        // duration.
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            m_duration = std::max(m_duration, streamEndSeconds(context->streams[i]));
        }
    }
}

MediaAsset::~MediaAsset() = default;
MediaAsset::MediaAsset(MediaAsset&&) noexcept = default;
MediaAsset& MediaAsset::operator=(MediaAsset&&) noexcept = default;

// Returns copies, and an empty vector when the movie has no track of this type.
std::vector<AssetTrack> MediaAsset::loadTracks(MediaType type) const {
    std::vector<AssetTrack> tracks;
    std::copy_if(m_tracks.begin(), m_tracks.end(), std::back_inserter(tracks),
                 [type](const AssetTrack& track) { return track.mediaType == type; });
    return tracks;
}

double MediaAsset::durationSeconds() const {
    return m_duration;
}

} // namespace zin
