// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zin {

// track.json is not a valid track: not JSON, a required member missing, null or of
// the wrong type, or a value out of range. what() names the member, for example
// `invalid track file: "samples[12].down" must be true or false`.
class TrackDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A track cannot be written as JSON because one of its numbers is not finite.
// what() names the member.
class TrackEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One cursor sample. Positions are fractions of the recorded area (0 at the left /
// top edge, 1 at the right / bottom edge, not clamped); `t` is seconds since the
// first video frame, so it is directly a movie time.
struct CursorSample {
    double t = 0;
    double x = 0;
    double y = 0;
    bool down = false; // the primary mouse button was held

    bool operator==(const CursorSample&) const = default;
};

// The cursor track of one recording, the content of its track.json.
struct Track {
    // Integers are 64-bit, read and written exactly, and not bounded here: what is drawn
    // and exported takes its size from the movie's frames (PlioRecording::size), never
    // from these.
    std::int64_t version = 1; // format version; written as 1, never checked on reading
    double duration = 0;      // seconds from time zero to the end of the movie's session
    std::int64_t width = 0;   // pixel size of the movie's video frames
    std::int64_t height = 0;
    std::vector<CursorSample> samples{}; // in the order taken, so `t` ascends
    // Kinds of the movie's audio tracks ("system", "mic") in increasing track-ID
    // order; none when the movie has no audio track.
    std::optional<std::vector<std::string>> audio{};

    // Times of the presses: every sample whose `down` is true and that is the first
    // sample or follows one whose `down` is false, in sample order.
    std::vector<double> clickTimes() const;

    // One compact line of JSON. Doubles are written in their shortest form that reads
    // back to the same value; an absent `audio` writes no member. Throws
    // TrackEncodeError when a Double is not finite.
    std::string encode() const;

    // Strict reading: "version", "duration", "width", "height" and "samples" (each
    // with "t", "x", "y", "down") must be present with values of their types;
    // "audio" may be absent or null; other members are ignored. Also rejected: a
    // duration that is negative, numbers that are not finite. Throws TrackDecodeError.
    static Track decode(std::string_view json);

    // Encodes, then replaces `file` atomically (temporary file in the same folder,
    // fsync, rename). Nothing is written when encoding fails. Throws
    // TrackEncodeError or std::filesystem::filesystem_error.
    void write(const std::filesystem::path& file) const;

    // Reads `file` whole and decodes it. Throws std::filesystem::filesystem_error
    // when the file cannot be read, TrackDecodeError when it is not a valid track.
    static Track read(const std::filesystem::path& file);

    bool operator==(const Track&) const = default;
};

} // namespace zin
