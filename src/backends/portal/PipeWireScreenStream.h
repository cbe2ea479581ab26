// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backends/portal/PortalScreenCast.h"
#include "capture/source/ScreenCaptureBackend.h"

#include <chrono>
#include <memory>
#include <optional>

namespace zin {

class PipeWireConnection;

// One running capture of a portal screen-cast session: a PipeWire stream on the
// session's remote, run by its own PipeWire thread ("zin.plio.pipewire").
//
// The desktop sends a picture only when something changed (a still screen sends one).
// Each picture is converted (BGRx/RGBx → BGRA, scaled to the configured size when the
// source's size differs) into a pooled buffer and handed to the sink, at most once per
// minimum frame interval: a picture that comes sooner waits, and is replaced by a newer
// one, until its turn. The cursor position from the stream's metadata comes with every
// buffer, also with one whose picture waits (an idle frame carrying only the cursor),
// mapped into the global display space through `frame`.
//
// The stream stops by itself, through the sink, when the desktop ends the screen cast
// (the portal session closed, the monitor or window gone: noCaptureSource) or the
// PipeWire connection breaks (connectionInterrupted). Destroying it stops the thread,
// then closes the portal session.
class PipeWireScreenStream final : public ScreenStreamEngine {
public:
    // Connects to the session's remote and waits until the stream runs. Throws
    // CaptureError (failedToStart) when it does not within a few seconds.
    PipeWireScreenStream(std::unique_ptr<PortalScreenCast> session, ScreenRect frame,
                         const StreamConfiguration& configuration, ScreenStreamSink& sink);
    ~PipeWireScreenStream() override;

    // The size of the session's pictures, as the desktop's stream offers them: for a
    // portal that does not say it with the session (Plasma 5.27 names no size for a
    // window). Reads the formats of the session's PipeWire node, waiting at most
    // `timeout`; none when the node offers no single size.
    static std::optional<Size>
    sourceSize(const PortalScreenCast& session,
               std::chrono::milliseconds timeout = std::chrono::seconds(3));

    struct State;

private:
    // Stops the thread and closes the session; idempotent.
    void tearDown();

    std::unique_ptr<State> m_state;
    std::unique_ptr<PortalScreenCast> m_session;
    std::unique_ptr<PipeWireConnection> m_connection; // its thread calls into m_state
};

} // namespace zin
