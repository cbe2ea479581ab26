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

// edits.json is not a valid edits file: not JSON, a member of the wrong type, a
// required member missing. what() names the member, for example
// `invalid edits file: "zooms[2].start" must be a number`.
class EditsDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The part of the recording an export keeps: recording times in seconds, start < end.
struct Trim {
    double start = 0;
    double end = 0;
    bool operator==(const Trim&) const = default;
};

// A zoom interval set by hand: recording times in seconds, inclusive at both ends, and
// the zoom factor reached inside it (none: the editor's zoom setting).
struct ZoomEdit {
    double start = 0;
    double end = 0;
    std::optional<double> zoom{};
    bool operator==(const ZoomEdit&) const = default;
};

// What the edits of one recording have to fit: its length and the zoom factors the
// editor offers. Callers take the zoom range from SettingsTable::zoom (editLimits() in
// camera/ExportSettings.h does).
struct EditLimits {
    double duration = 0; // seconds, PlioRecording::duration; not finite or negative: 0
    double minZoom = 1;
    double maxZoom = 1;
};

// The user's edits of one recording, kept in its folder as edits.json next to the
// recorded files, which they never change:
//   {"version":1,"trim":{"start":S,"end":E},"zooms":[{"start":A,"end":B,"zoom":Z},...]}
// `trim` absent: the whole recording. `zooms` absent: the automatic zoom intervals
// around presses; present, the list replaces them (empty: no zoom anywhere). A
// member's `zoom` absent: the editor's zoom setting. Members this version does not
// know are ignored, so later versions can add some. Value type; any thread.
struct RecordingEdits {
    static constexpr std::int64_t formatVersion = 1; // written; a later one is read as this

    std::optional<Trim> trim{};
    std::optional<std::vector<ZoomEdit>> zooms{};

    // Neither a trim nor hand-set zooms: the recording as it was recorded.
    bool empty() const { return !trim && !zooms; }

    // These edits made to fit `limits`: times are clamped into [0, duration] and zoom
    // factors into [minZoom, maxZoom]; a trim or an interval that is then empty (end
    // not after start) or has a NaN time is dropped, a NaN zoom factor becomes none.
    // A zoom list whose every interval was dropped stays a list (no zoom anywhere).
    RecordingEdits fitted(const EditLimits& limits) const;

    // One compact line of JSON in the shape above; absent members are not written.
    // Throws std::invalid_argument when a number is not finite.
    std::string encode() const;

    // Reads edits.json's text and fits it to `limits` (fitted()). `version` must be a
    // whole number from 1; `trim`, `zooms` and a zoom's `zoom` may be absent or null;
    // `start` and `end` are required numbers. Throws EditsDecodeError.
    static RecordingEdits decode(std::string_view json, const EditLimits& limits);

    // Encodes, then replaces RecordingFolder::edits(folder) atomically (a temporary file in the
    // same folder, fsync, rename): a reader, or a crash half-way, sees the old file or the new one
    // whole. Throws std::invalid_argument (nothing is written) or std::filesystem::filesystem_error
    // (the old file is left as it was).
    void write(const std::filesystem::path& folder) const;

    // Reads `file` with the track file's checks (a regular file, at most maxFileBytes;
    // a FIFO in its place does not block) and decodes it. Throws
    // std::filesystem::filesystem_error, EditsDecodeError, std::bad_alloc.
    static RecordingEdits read(const std::filesystem::path& file, const EditLimits& limits);

    // Far more than any hand-made list of intervals (about 40 bytes each).
    static constexpr std::uint64_t maxFileBytes = std::uint64_t{1} << 20;

    bool operator==(const RecordingEdits&) const = default;
};

// The edits of a recording as loaded from its folder.
struct LoadedEdits {
    RecordingEdits edits{};
    // Empty when there is no edits.json or it was read. Otherwise the file was not used
    // (edits is empty) and this says why in one sentence in the interface language,
    // naming the file: for the caller to show once.
    std::string problem{};
};

// Loads folder / "edits.json" fitted to `limits`. Never throws: a missing file is no
// edits; a file that cannot be read or is not a valid edits file is no edits and a
// problem. Blocking (a small file read); any thread.
LoadedEdits loadRecordingEdits(const std::filesystem::path& folder, const EditLimits& limits);

} // namespace zin
