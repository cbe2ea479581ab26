// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/DispatchQueue.h"
#include "capture/source/Stream.h"

namespace zin::test {

// Hands `stream`'s frames and its stop by itself to `collector` on `queue`, as
// collector.didOutputScreenFrame(stream, frame) and collector.didStopWithError(stream,
// error), so that a test can also ask the stream about itself when told.
template <typename Collector>
void watchStream(Stream& stream, DispatchQueue& queue, Collector& collector) {
    stream.setHandlers(
        queue, [&](const ScreenFrame& frame) { collector.didOutputScreenFrame(stream, frame); },
        [&](const CaptureError& error) { collector.didStopWithError(stream, error); });
}

} // namespace zin::test
