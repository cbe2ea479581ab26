// SPDX-License-Identifier: GPL-3.0-or-later
// The cursor track reader: any bytes as track.json decode to a track or throw
// TrackDecodeError, and a track that decodes writes and reads back the same.
#include "FuzzTarget.h"

#include "recording/Track.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zin::Track track;
    try {
        track = zin::Track::decode(zin::fuzz::bytes(data, size));
    } catch (const zin::TrackDecodeError&) {
        return 0;
    }
    std::string encoded;
    try {
        encoded = track.encode();
    } catch (const zin::TrackEncodeError&) {
        return 0;
    }
    // What we write we read back unchanged.
    if (!(zin::Track::decode(encoded) == track)) {
        std::abort();
    }
    return 0;
}
