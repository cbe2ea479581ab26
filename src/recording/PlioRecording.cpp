// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/PlioRecording.h"

#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"
#include "recording/RecordingFolder.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace zin {

namespace fs = std::filesystem;

namespace {

// How much longer than the movie the track may claim to be. The recorder writes both
// within a frame of each other.
constexpr double kDurationToleranceSeconds = 1.0;

std::string shortNumber(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

} // namespace

PlioRecording PlioRecording::load(const fs::path& folder) {
    fs::path videoURL = RecordingFolder::movie(folder);
    std::error_code error;
    const fs::file_status videoStatus = fs::status(videoURL, error);
    if (!fs::exists(videoStatus)) {
        throw PlioError(L("Không thấy video.mov trong thư mục này."));
    }
    // A FIFO or a device would block the demuxer or feed it without end.
    if (!fs::is_regular_file(videoStatus)) {
        throw MediaError(videoURL.string() + ": not a regular file");
    }

    Track track = Track::read(RecordingFolder::track(folder));

    // A movie with no track at all has no picture either: the same message as one with
    // sound only.
    const MediaAsset asset = [&] {
        try {
            return MediaAsset(videoURL);
        } catch (const MediaWithoutTracksError&) {
            throw PlioError(L("Video không có hình."));
        }
    }();
    const std::vector<AssetTrack> videoTracks = asset.loadTracks(MediaType::video);
    if (videoTracks.empty()) {
        throw PlioError(L("Video không có hình."));
    }
    const AssetTrack& firstVideo = videoTracks.front();
    const double duration = asset.durationSeconds();

    // Written so that a movie of unknown (NaN) duration is refused too: the track's
    // duration would otherwise be unbounded.
    if (!(track.duration <= duration + kDurationToleranceSeconds)) {
        throw TrackDecodeError("invalid track file: \"duration\" (" + shortNumber(track.duration) +
                               " s) is longer than the movie (" + shortNumber(duration) + " s)");
    }

    PlioRecording recording{
        .folder = folder,
        .videoURL = std::move(videoURL),
        .track = std::move(track),
        .size = Size{static_cast<double>(firstVideo.width), static_cast<double>(firstVideo.height)},
        .duration = duration,
        .audioTracks = {},
    };

    std::vector<AssetTrack> audio = asset.loadTracks(MediaType::audio);
    std::stable_sort(audio.begin(), audio.end(), [](const AssetTrack& a, const AssetTrack& b) {
        return a.trackID < b.trackID;
    });
    if (recording.track.audio) {
        const std::vector<std::string>& kinds = *recording.track.audio;
        const std::size_t count = std::min(kinds.size(), audio.size());
        for (std::size_t i = 0; i < count; ++i) {
            recording.audioTracks.push_back(AudioTrack{kinds[i], audio[i].trackID});
        }
    }
    return recording;
}

bool PlioRecording::has(std::string_view kind) const {
    return std::any_of(audioTracks.begin(), audioTracks.end(),
                       [&](const AudioTrack& track) { return track.kind == kind; });
}

} // namespace zin
