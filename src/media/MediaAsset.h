// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zin {

enum class MediaType { video, audio };

// A failure of the media layer (open, demux, decode, encode, mux). what() carries
// FFmpeg's own text together with the file it concerns. Where the failure is about a
// file, the error also names the file and carries the code, so that the layers that
// talk to the user can say in plain words what went wrong (recording/PlioError.h).
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A failure on `file` with FFmpeg's `code` (an AVERROR; a system call's errno e
    // as AVERROR(e)), while reading it or, with `writing`, while writing it.
    MediaError(const std::string& what, std::filesystem::path file, int code, bool writing = false)
        : std::runtime_error(what)
        , m_file(std::move(file))
        , m_code(code)
        , m_writing(writing) {}
    // `file` has a track of `type` that no decoder of this FFmpeg reads.
    static MediaError undecodable(const std::string& what, std::filesystem::path file,
                                  MediaType type) {
        MediaError error(what, std::move(file), 0);
        error.m_undecodable = type;
        return error;
    }

    // Empty when the failure is not about one file.
    const std::filesystem::path& file() const { return m_file; }
    // The AVERROR code; 0 when there is none.
    int code() const { return m_code; }
    bool writing() const { return m_writing; }
    // The kind of track no decoder reads, when that is the failure.
    std::optional<MediaType> undecodableTrack() const { return m_undecodable; }

private:
    std::filesystem::path m_file;
    int m_code = 0;
    bool m_writing = false;
    std::optional<MediaType> m_undecodable;
};

// A MediaError about `file` with FFmpeg's text for `code` after the file's name.
MediaError fileMediaError(const std::filesystem::path& file, int code, bool writing = false);

// A file the demuxer opens that holds neither a video nor an audio track.
class MediaWithoutTracksError : public MediaError {
public:
    using MediaError::MediaError;
};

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
