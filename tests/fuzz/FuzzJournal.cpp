// SPDX-License-Identifier: GPL-3.0-or-later
// The track journal reader, as recovery reads it: any bytes as track.journal read to a
// header and samples in time order, all finite, or throw TrackDecodeError; what is read
// written into a new journal reads back the same.
#include "FuzzTarget.h"

#include "recording/RecordingFolder.h"
#include "recording/TrackJournal.h"

#include <cmath>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = zin::fuzz::scratchFolder() / "journal";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = zin::RecordingFolder::journal(folder);
    zin::fuzz::writeFile(file, data, size);
    zin::TrackJournal::Contents contents;
    try {
        contents = zin::TrackJournal::read(file);
    } catch (const zin::TrackDecodeError&) {
        return 0;
    }
    if (contents.width <= 0 || contents.height <= 0) {
        std::abort();
    }
    for (std::size_t i = 0; i < contents.samples.size(); ++i) {
        const zin::CursorSample& s = contents.samples[i];
        if (!std::isfinite(s.t) || !std::isfinite(s.x) || !std::isfinite(s.y) ||
            (i > 0 && s.t < contents.samples[i - 1].t)) {
            std::abort();
        }
    }
    // An audio kind with a space or a line end would not survive the header's line.
    for (const std::string& kind : contents.audio) {
        if (kind.find_first_of(" \n") != std::string::npos) {
            std::abort();
        }
    }
    const std::filesystem::path copy = folder / "copy.journal";
    std::optional<zin::TrackJournal> journal =
        zin::TrackJournal::create(copy, contents.width, contents.height, contents.audio);
    if (!journal->append(contents.samples)) {
        std::abort();
    }
    journal.reset();
    const zin::TrackJournal::Contents again = zin::TrackJournal::read(copy);
    if (again.width != contents.width || again.height != contents.height ||
        again.audio != contents.audio || again.samples != contents.samples) {
        std::abort();
    }
    return 0;
}
