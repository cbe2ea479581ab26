// SPDX-License-Identifier: GPL-3.0-or-later
// The edits reader: any bytes as edits.json decode to edits that fit the recording or
// throw EditsDecodeError, and edits that decode write and read back the same.
#include "FuzzTarget.h"

#include "recording/RecordingEdits.h"

#include <cstdlib>

namespace {

// A recording of 10 s with the editor's zoom range.
constexpr zin::EditLimits kLimits{.duration = 10, .minZoom = 1.3, .maxZoom = 3.0};

bool fits(double start, double end) {
    return start >= 0 && start < end && end <= kLimits.duration;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zin::RecordingEdits edits;
    try {
        edits = zin::RecordingEdits::decode(zin::fuzz::bytes(data, size), kLimits);
    } catch (const zin::EditsDecodeError&) {
        return 0;
    }
    // Nothing that does not fit the recording is passed on.
    if (edits.trim && !fits(edits.trim->start, edits.trim->end)) {
        std::abort();
    }
    if (edits.zooms) {
        for (const zin::ZoomEdit& zoom : *edits.zooms) {
            if (!fits(zoom.start, zoom.end) ||
                (zoom.zoom && !(*zoom.zoom >= kLimits.minZoom && *zoom.zoom <= kLimits.maxZoom))) {
                std::abort();
            }
        }
    }
    // What we write we read back unchanged.
    if (!(zin::RecordingEdits::decode(edits.encode(), kLimits) == edits)) {
        std::abort();
    }
    return 0;
}
