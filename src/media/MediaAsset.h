#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zin {

// A failure of the media layer (open, demux, decode, encode, mux). what() carries
// FFmpeg's own text together with the file it concerns; callers pass it on unchanged.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file the demuxer opens that holds neither a video nor an audio track.
class MediaWithoutTracksError : public MediaError {
public:
    using MediaError::MediaError;
};

enum class MediaType { video, audio };

// One track of a movie as the container numbers it.
struct AssetTrack {
    std::int32_t trackID = 0; // the container's track ID (mov/mp4 "tkhd" track_ID)
    MediaType mediaType = MediaType::video;
    int streamIndex = -1; // FFmpeg stream index inside the file
    int width = 0;        // video: natural size in pixels
    int height = 0;
    int sampleRate = 0; // audio
    int channels = 0;
    bool operator==(const AssetTrack&) const = default;
};

// A movie file opened for inspection. Opening reads the container headers only.
// Immutable after construction; any thread.
class MediaAsset {
public:
    // Throws MediaError when the file cannot be opened or is not a movie.
    explicit MediaAsset(std::filesystem::path url);
    ~MediaAsset();
    MediaAsset(MediaAsset&&) noexcept;
    MediaAsset& operator=(MediaAsset&&) noexcept;

    const std::filesystem::path& url() const { return m_url; }

    // The tracks of one media type in the file's order.
    std::vector<AssetTrack> loadTracks(MediaType type) const;

    // The movie's duration in seconds (the longest track).
    double durationSeconds() const;

private:
    std::filesystem::path m_url;
    std::vector<AssetTrack> m_tracks;
    double m_duration = 0;
};

} // namespace zin
