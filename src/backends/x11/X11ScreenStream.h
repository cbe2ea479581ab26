// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backends/x11/X11Connection.h"
#include "backends/x11/X11DisplayComposition.h"
#include "backends/x11/X11SharedMemory.h"
#include "base/DispatchQueue.h"
#include "capture/source/ScreenCaptureBackend.h"
#include "capture/source/ScreenFramePool.h"

#include <pixman.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zin {

// One running capture on X11, on its own connection and its own queue
// ("zin.plio.capture").
//
// Every minimum frame interval a tick reads the connection's events. DAMAGE says whether
// anything was drawn since the last picture (for a display: anywhere in its monitor
// rectangle); only then is the source grabbed (MIT-SHM, or GetImage when the server is
// remote), converted or scaled into a pooled BGRA buffer with pixman and handed to the
// sink. A still source costs one event poll a tick.
//
// Sources:
//  - display: the root window inside the monitor's rectangle. With excluded
//    applications, and while one of their windows shows on the monitor, the picture is
//    composed on the server instead (X11DisplayComposition), which is why top-level
//    windows are redirected (Composite, automatic) for such a stream.
//  - window: the window manager's frame of the client, through Composite:
//    subwindows of the root are redirected (automatic, so the server still draws the
//    screen as before) and the frame's pixmap is named, which holds the whole window
//    even where others cover it. The pixmap is named again after a resize or a map.
//
// The stream stops by itself, through the sink, when the display's monitor disappears,
// the client window is destroyed or the connection breaks.
class X11ScreenStream final : public ScreenStreamEngine {
public:
    // Connects, checks the source and starts the timer; the first tick is immediate.
    // Throws CaptureError.
    X11ScreenStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                    ScreenStreamSink& sink);
    ~X11ScreenStream() override;

private:
    void setUpDisplay();
    void setUpWindow();
    // Every window of the screen drawn off-screen, so that pictures of one window, or of
    // the display without some, can be put together; throws CaptureError when refused.
    void redirectWindows();
    void watchTopLevel(xcb_window_t topLevel);
    // Names the top-level's pixmap anew; false while the window is not viewable.
    bool nameWindowPixmap();
    void releaseWindowPixmap();
    void createDamage(xcb_drawable_t drawable);
    // Makes the shared-memory segment hold at least `bytes`; false when the server
    // refuses (the stream then uses GetImage).
    bool ensureShm(std::size_t bytes);
    std::unique_ptr<ScreenFramePool> makePool();
    bool grabDirect(xcb_drawable_t drawable, int x, int y, std::uint8_t* out);

    // The first grabs of a stream are slow: the server and this process touch the
    // shared-memory segment's pages, and each pooled buffer's, for the first time
    // (tens of milliseconds at 1080p). Done once before the timer starts, so that the
    // first frames come on time; the pictures are thrown away.
    void warmUp();
    void tick();
    void readEvents();
    // Re-reads the monitor; the error that ends the stream when it is gone.
    std::optional<CaptureError> checkDisplay();
    bool damageTouchesSource();
    // Grabs the source into `out` (BGRA, the configured size); false when it cannot now.
    bool grab(std::uint8_t* out);
    bool grabDrawable(xcb_drawable_t drawable, int x, int y, int width, int height,
                      std::uint8_t depth, std::uint8_t* out);
    void fail(CaptureErrorCode code, const std::string& description);

    // Declared first so that it is destroyed last: a stop notification still queued runs
    // while the rest of the object is gone, and touches nothing of it.
    DispatchQueue m_queue{"zin.plio.capture"};

    const ContentFilter m_filter;
    const StreamConfiguration m_configuration;
    ScreenStreamSink& m_sink;
    std::unique_ptr<X11Connection> m_x;

    int m_width = 0; // output size
    int m_height = 0;
    int m_bytesPerRow = 0;
    std::chrono::nanoseconds m_interval{};
    std::unique_ptr<ScreenFramePool> m_pool;

    // Display source: the monitor's rectangle, clipped to the root.
    int m_sourceX = 0;
    int m_sourceY = 0;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    // A display with excluded applications: the picture without their windows.
    std::unique_ptr<X11DisplayComposition> m_composition;

    // Window source.
    xcb_window_t m_client = XCB_NONE;
    xcb_window_t m_topLevel = XCB_NONE;
    xcb_pixmap_t m_pixmap = XCB_NONE;
    std::uint8_t m_pixmapDepth = 0;
    bool m_redirected = false;
    bool m_viewable = false;

    xcb_damage_damage_t m_damage = XCB_NONE;
    xcb_xfixes_region_t m_region = XCB_NONE;

    // The segment grabs go into before they are copied into a frame.
    std::unique_ptr<X11SharedMemory> m_shm;
    bool m_useShm = false;
    // The pool's buffers as one shared-memory segment the server writes pictures into
    // directly, when the display's pixels already are the frames' BGRx rows of the output
    // size (no scaling, no conversion, no copy). None: grabs go through m_shm.
    std::unique_ptr<X11SharedMemory> m_direct;

    // Tick state, touched only on m_queue once the timer runs.
    bool m_damaged = false; // DAMAGE reported something not yet looked at
    bool m_dirty = true;    // the picture changed since the last delivered frame
    bool m_checkDisplay = false;
    bool m_stopped = false;
    bool m_warmingUp = false; // warmUp() runs: fail() does nothing
    std::chrono::steady_clock::time_point m_lastFrame{};
    std::chrono::steady_clock::time_point m_lastCheck{};
    std::shared_ptr<DispatchTimer> m_timer;
};

} // namespace zin
