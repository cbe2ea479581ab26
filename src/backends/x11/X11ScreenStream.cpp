// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/x11/X11ScreenStream.h"

#include "backends/x11/X11ScreenCaptureBackend.h"
#include "backends/x11/X11SharedMemory.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "capture/source/ScreenPicture.h"
#include "i18n/L.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace zin {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLeeway = 2ms;
// How often a display stream re-reads the monitors even without a RandR event (a
// monitor removed with `xrandr --delmonitor` sends none).
constexpr auto kDisplayCheckInterval = 500ms;

pixman_format_code_t pixmanFormat(std::uint8_t depth, std::uint8_t bitsPerPixel,
                                  std::uint32_t redMask) {
    const bool bgr = redMask == 0xff || redMask == 0x3ff;
    if (bitsPerPixel == 32 && (depth == 24 || depth == 32)) {
        // A depth-32 window's alpha is dropped: the movie has no transparency.
        return bgr ? PIXMAN_x8b8g8r8 : PIXMAN_x8r8g8b8;
    }
    if (bitsPerPixel == 32 && depth == 30) {
        return bgr ? PIXMAN_x2b10g10r10 : PIXMAN_x2r10g10b10;
    }
    if (bitsPerPixel == 24 && depth == 24) {
        return bgr ? PIXMAN_b8g8r8 : PIXMAN_r8g8b8;
    }
    if (bitsPerPixel == 16 && depth == 16) {
        return PIXMAN_r5g6b5;
    }
    if (bitsPerPixel == 16 && depth == 15) {
        return PIXMAN_x1r5g5b5;
    }
    return pixman_format_code_t(0);
}

std::uint32_t rootVisualRedMask(const xcb_screen_t& screen) {
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen.root_visual) {
                return v.data->red_mask;
            }
        }
    }
    return 0xff0000;
}

XcbError check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    return XcbError(xcb_request_check(c, cookie));
}

} // namespace

X11ScreenStream::X11ScreenStream(const ContentFilter& filter,
                                 const StreamConfiguration& configuration, ScreenStreamSink& sink)
    : m_filter(filter)
    , m_configuration(configuration)
    , m_sink(sink)
    , m_x(X11Connection::open()) {
    const X11Connection::Extensions& ext = m_x->extensions();
    if (!ext.damage || !ext.xfixes) {
        throw CaptureError(CaptureErrorCode::failedToStart,
                           "The X display lacks the DAMAGE or XFIXES extension.");
    }
    if (!m_x->imagesAreLsbFirst()) {
        throw CaptureError(CaptureErrorCode::failedToStart,
                           "The X display sends images in a byte order this machine does not use.");
    }
    m_useShm = ext.shm;
    xcb_connection_t* c = m_x->get();
    try {
        m_region = xcb_generate_id(c);
        xcb_xfixes_create_region(c, m_region, 0, nullptr);
        if (filter.kind == ContentFilter::Kind::display) {
            setUpDisplay();
        } else {
            setUpWindow();
        }
        m_width = configuration.width > 0 ? configuration.width : m_sourceWidth;
        m_height = configuration.height > 0 ? configuration.height : m_sourceHeight;
        if (m_width <= 0 || m_height <= 0) {
            throw CaptureError(CaptureErrorCode::noCaptureSource,
                               "The source to capture has no area.");
        }
        m_bytesPerRow = ScreenFramePool::bytesPerRowFor(m_width);
        m_pool = makePool();
        m_interval = configuration.frameInterval();
        qCInfo(
            lcBackendsX11, "%s of %dx%d as %dx%d frames, one per %.1f ms; MIT-SHM %s, the grab %s",
            filter.kind == ContentFilter::Kind::display ? "display" : "window", m_sourceWidth,
            m_sourceHeight, m_width, m_height,
            std::chrono::duration<double, std::milli>(m_interval).count(), m_useShm ? "on" : "off",
            m_direct ? "writes straight into the frames' shared memory"
                     : "is copied into each frame");
        warmUp();
        xcb_flush(c);
        if (m_x->hasError()) {
            throw CaptureError(CaptureErrorCode::connectionInterrupted,
                               "The connection to the X display broke while starting.");
        }
        m_timer = m_queue.scheduleRepeating(Clock::now(), m_interval, kLeeway, [this] { tick(); });
    } catch (...) {
        // Detached while the connection is still open.
        m_shm.reset();
        m_direct.reset();
        throw;
    }
}

X11ScreenStream::~X11ScreenStream() {
    if (m_timer) {
        m_timer->cancel(); // waits for a running tick
    }
    m_queue.sync([] {}); // a stop notification still queued runs now
    xcb_connection_t* c = m_x->get();
    releaseWindowPixmap();
    m_composition.reset();
    if (m_damage != XCB_NONE) {
        xcb_damage_destroy(c, m_damage);
    }
    if (m_region != XCB_NONE) {
        xcb_xfixes_destroy_region(c, m_region);
    }
    if (m_redirected) {
        xcb_composite_unredirect_subwindows(c, m_x->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    m_shm.reset();
    m_direct.reset();
    // Make sure the server has done all of the above before the connection closes.
    XcbReply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void X11ScreenStream::setUpDisplay() {
    const std::vector<Display> displays = x11::listDisplays(*m_x);
    auto it = std::find_if(displays.begin(), displays.end(), [&](const Display& d) {
        return d.displayID == m_filter.display.displayID;
    });
    if (it == displays.end()) {
        throw CaptureError(CaptureErrorCode::noCaptureSource,
                           "The display \"" + m_filter.display.name + "\" is not connected.");
    }
    xcb_connection_t* c = m_x->get();
    if (m_x->extensions().randrMonitors) {
        xcb_randr_select_input(c, m_x->root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    m_lastCheck = Clock::now();
    if (std::optional<CaptureError> error = checkDisplay()) {
        throw *error;
    }
    if (!m_filter.excludedApplications.empty()) {
        if (!m_x->extensions().composite) {
            throw CaptureError(CaptureErrorCode::failedToStart,
                               "The X display lacks the Composite extension needed to leave "
                               "windows out of the picture.");
        }
        redirectWindows();
        m_composition =
            std::make_unique<X11DisplayComposition>(*m_x, m_filter.excludedApplications);
    }
    createDamage(m_x->root());
}

void X11ScreenStream::redirectWindows() {
    xcb_connection_t* c = m_x->get();
    if (XcbError e = check(c, xcb_composite_redirect_subwindows_checked(
                                  c, m_x->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
        throw CaptureError(CaptureErrorCode::failedToStart,
                           "The X display refused to redirect windows (error " +
                               std::to_string(e->error_code) + ").");
    }
    m_redirected = true;
}

void X11ScreenStream::setUpWindow() {
    if (!m_x->extensions().composite) {
        throw CaptureError(CaptureErrorCode::failedToStart,
                           "The X display lacks the Composite extension needed to record a "
                           "window.");
    }
    xcb_connection_t* c = m_x->get();
    m_client = m_filter.window.windowID;
    const std::optional<xcb_window_t> topLevel = x11::topLevelOf(*m_x, m_client);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (!topLevel ||
        check(c, xcb_change_window_attributes_checked(c, m_client, XCB_CW_EVENT_MASK, &mask))) {
        throw CaptureError(CaptureErrorCode::noCaptureSource, L("Cửa sổ cần quay đã bị đóng."));
    }
    redirectWindows();
    watchTopLevel(*topLevel);
    if (!m_viewable) {
        // A window that is not shown gives no picture; the frame size still has to be
        // known to size the output when the configuration leaves it open.
        const std::optional<ScreenRect> frame = x11::windowFrame(*m_x, m_client);
        m_sourceWidth = frame ? int(frame->width) : 0;
        m_sourceHeight = frame ? int(frame->height) : 0;
    }
}

void X11ScreenStream::watchTopLevel(xcb_window_t topLevel) {
    xcb_connection_t* c = m_x->get();
    m_topLevel = topLevel;
    if (topLevel != m_client) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, topLevel, XCB_CW_EVENT_MASK, &mask);
    }
    createDamage(topLevel);
    m_viewable = nameWindowPixmap();
    m_dirty = true;
}

bool X11ScreenStream::nameWindowPixmap() {
    releaseWindowPixmap();
    if (m_topLevel == XCB_NONE) {
        return false;
    }
    xcb_connection_t* c = m_x->get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Fails (BadMatch) while the window is not viewable.
    if (check(c, xcb_composite_name_window_pixmap_checked(c, m_topLevel, pixmap))) {
        return false;
    }
    XcbReply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (!g) {
        xcb_free_pixmap(c, pixmap);
        return false;
    }
    m_pixmap = pixmap;
    m_pixmapDepth = g->depth;
    m_sourceX = 0;
    m_sourceY = 0;
    m_sourceWidth = g->width;
    m_sourceHeight = g->height;
    return true;
}

void X11ScreenStream::releaseWindowPixmap() {
    if (m_pixmap != XCB_NONE) {
        xcb_free_pixmap(m_x->get(), m_pixmap);
        m_pixmap = XCB_NONE;
    }
}

void X11ScreenStream::createDamage(xcb_drawable_t drawable) {
    xcb_connection_t* c = m_x->get();
    if (m_damage != XCB_NONE) {
        xcb_damage_destroy(c, m_damage);
    }
    m_damage = xcb_generate_id(c);
    // One event each time the damage goes from empty to not empty; the tick empties it
    // before every grab, so a change after the grab is never lost.
    xcb_damage_create(c, m_damage, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
}

bool X11ScreenStream::ensureShm(std::size_t bytes) {
    if (!m_useShm) {
        return false;
    }
    if (m_shm && m_shm->size() >= bytes) {
        return true;
    }
    m_shm.reset();
    std::string why;
    m_shm = X11SharedMemory::attach(*m_x, bytes, &why);
    if (!m_shm) {
        qCInfo(lcBackendsX11, "%s: the grabs go over the socket", why.c_str());
        m_useShm = false;
        return false;
    }
    return true;
}

std::unique_ptr<ScreenFramePool> X11ScreenStream::makePool() {
    const int capacity = m_configuration.queueDepth;
    auto copying = [&] {
        return std::make_unique<ScreenFramePool>(m_bytesPerRow, m_height, capacity);
    };
    // Direct only where a grab of the source is byte for byte a frame: a whole display of
    // the output size whose pixels are 32-bit B, G, R, x in memory, with rows as long as
    // the pool's.
    const xcb_screen_t& screen = m_x->screen();
    const std::optional<X11PixelLayout> layout = m_x->pixelLayout(screen.root_depth);
    if (!m_useShm || m_filter.kind != ContentFilter::Kind::display || !layout ||
        m_sourceWidth != m_width || m_sourceHeight != m_height ||
        pixmanFormat(screen.root_depth, layout->bitsPerPixel, rootVisualRedMask(screen)) !=
            PIXMAN_x8r8g8b8 ||
        layout->bytesPerRow(m_width) != m_bytesPerRow) {
        return copying();
    }
    m_direct = X11SharedMemory::attach(
        *m_x, ScreenFramePool::bufferBytesFor(m_bytesPerRow, m_height) * std::size_t(capacity));
    if (!m_direct) {
        return copying();
    }
    // The memory stays mapped while any frame still holds a buffer of it; the server's
    // attachment ends with the stream.
    return std::make_unique<ScreenFramePool>(m_bytesPerRow, m_height, capacity, m_direct->memory());
}

void X11ScreenStream::warmUp() {
    // A source that cannot be grabbed fails the stream from its first tick, not from
    // here while the stream is still being made.
    m_warmingUp = true;
    // Two buffers: while the sink still holds the last frame, the next grab goes into
    // another one.
    std::shared_ptr<std::uint8_t> first = m_pool->acquire();
    std::shared_ptr<std::uint8_t> second = m_pool->acquire();
    for (std::uint8_t* buffer : {first.get(), second.get()}) {
        if (buffer == nullptr || !grab(buffer)) {
            break;
        }
    }
    m_warmingUp = false;
}

void X11ScreenStream::tick() {
    if (m_stopped) {
        return;
    }
    readEvents();
    if (m_stopped) {
        return;
    }
    const auto now = Clock::now();
    if (m_filter.kind == ContentFilter::Kind::display &&
        (m_checkDisplay || now - m_lastCheck >= kDisplayCheckInterval)) {
        m_checkDisplay = false;
        m_lastCheck = now;
        if (std::optional<CaptureError> error = checkDisplay()) {
            fail(error->code(), error->what());
            return;
        }
    }
    if (m_damaged) {
        m_damaged = false;
        m_dirty = damageTouchesSource() || m_dirty;
    }
    if (!m_dirty || (m_filter.kind == ContentFilter::Kind::window && !m_viewable)) {
        return;
    }
    // A tick that ran late must not put the next frame closer than the interval. The
    // tick after it then waits for the few milliseconds still missing instead of leaving
    // its slot out: a left-out slot is a gap of two intervals, which a recorder fills by
    // repeating a picture. The wait is never longer than the interval, and each frame
    // taken this way is later than the grid by the leeway less than the one before, so
    // the frames come back onto the timer's grid within a few ticks.
    const auto earliest = m_lastFrame + m_interval - kLeeway;
    if (now < earliest) {
        std::this_thread::sleep_until(earliest);
    }
    std::shared_ptr<std::uint8_t> buffer = m_pool->acquire();
    if (!buffer) {
        return; // every buffer is still held downstream; the change waits for one
    }
    // Whatever was drawn until now is in this grab. Damage reported before this point
    // but read only at a later tick then finds an empty region and is no change.
    if (m_damage != XCB_NONE) {
        xcb_damage_subtract(m_x->get(), m_damage, XCB_NONE, XCB_NONE);
    }
    const auto takenAt = Clock::now();
    if (!grab(buffer.get())) {
        if (m_x->hasError()) {
            fail(CaptureErrorCode::connectionInterrupted,
                 "The connection to the X display was lost.");
        }
        return;
    }
    m_dirty = false;
    m_lastFrame = takenAt;
    m_sink.deliverFrame(ScreenFrame::pooled(std::move(buffer), m_width, m_height, m_bytesPerRow,
                                            hostTime(takenAt)));
}

void X11ScreenStream::readEvents() {
    xcb_connection_t* c = m_x->get();
    const X11Connection::Extensions& ext = m_x->extensions();
    while (XcbEvent e{xcb_poll_for_event(c)}) {
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == 0) {
            // An error of a request sent without waiting (a window that vanished in
            // between); the structure events say what happened to it.
            continue;
        }
        if (type == ext.damageFirstEvent + XCB_DAMAGE_NOTIFY) {
            m_damaged = true;
            continue;
        }
        if (ext.randrMonitors && (type == ext.randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                  type == ext.randrFirstEvent + XCB_RANDR_NOTIFY)) {
            m_checkDisplay = true;
            continue;
        }
        switch (type) {
        case XCB_DESTROY_NOTIFY: {
            const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(e.get());
            if (d->window == m_client) {
                fail(CaptureErrorCode::noCaptureSource, L("Cửa sổ đang quay đã bị đóng."));
                return;
            }
            if (d->window == m_topLevel) {
                // The window manager dropped its frame; the client may get a new one.
                releaseWindowPixmap();
                m_topLevel = XCB_NONE;
                m_viewable = false;
            }
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* u = reinterpret_cast<const xcb_unmap_notify_event_t*>(e.get());
            if (u->window == m_topLevel || u->window == m_client) {
                m_viewable = false;
            }
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e.get());
            if (m_client != XCB_NONE && (m->window == m_topLevel || m->window == m_client)) {
                m_viewable = nameWindowPixmap();
                m_dirty = true;
            }
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e.get());
            if (r->window == m_client) {
                const std::optional<xcb_window_t> topLevel = x11::topLevelOf(*m_x, m_client);
                if (topLevel && *topLevel != m_topLevel) {
                    watchTopLevel(*topLevel);
                }
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(e.get());
            if (n->window == m_topLevel && m_topLevel != XCB_NONE &&
                (n->width + 2 * n->border_width != m_sourceWidth ||
                 n->height + 2 * n->border_width != m_sourceHeight || !m_viewable)) {
                // The old pixmap keeps the old size; the new one holds the new picture.
                m_viewable = nameWindowPixmap();
                m_dirty = true;
            }
            break;
        }
        default:
            break;
        }
    }
    if (m_x->hasError()) {
        fail(CaptureErrorCode::connectionInterrupted, "The connection to the X display was lost.");
    }
}

std::optional<CaptureError> X11ScreenStream::checkDisplay() {
    xcb_connection_t* c = m_x->get();
    auto rootGeometry = xcb_get_geometry(c, m_x->root());
    const std::vector<Display> displays = x11::listDisplays(*m_x);
    XcbReply<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(c, rootGeometry, nullptr));
    if (m_x->hasError() || !root) {
        return CaptureError(CaptureErrorCode::connectionInterrupted,
                            "The connection to the X display was lost.");
    }
    auto it = std::find_if(displays.begin(), displays.end(), [&](const Display& d) {
        return d.displayID == m_filter.display.displayID;
    });
    if (it == displays.end()) {
        return CaptureError(CaptureErrorCode::noCaptureSource,
                            "The display \"" + m_filter.display.name + "\" is not connected.");
    }
    // The monitor as far as it lies on the root (GetImage outside it is an error).
    const int x0 = std::max(0, int(it->frame.minX()));
    const int y0 = std::max(0, int(it->frame.minY()));
    const int x1 = std::min(int(root->width), int(it->frame.maxX()));
    const int y1 = std::min(int(root->height), int(it->frame.maxY()));
    if (x1 <= x0 || y1 <= y0) {
        return CaptureError(CaptureErrorCode::noCaptureSource, "The display \"" +
                                                                   m_filter.display.name +
                                                                   "\" lies outside the screen.");
    }
    if (x0 != m_sourceX || y0 != m_sourceY || x1 - x0 != m_sourceWidth ||
        y1 - y0 != m_sourceHeight) {
        m_sourceX = x0;
        m_sourceY = y0;
        m_sourceWidth = x1 - x0;
        m_sourceHeight = y1 - y0;
        m_dirty = true;
    }
    return std::nullopt;
}

bool X11ScreenStream::damageTouchesSource() {
    xcb_connection_t* c = m_x->get();
    if (m_damage == XCB_NONE) {
        return false;
    }
    xcb_damage_subtract(c, m_damage, XCB_NONE, m_region);
    XcbReply<xcb_xfixes_fetch_region_reply_t> r(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, m_region), nullptr));
    if (!r) {
        return true;
    }
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(r.get());
    const int n = xcb_xfixes_fetch_region_rectangles_length(r.get());
    if (m_filter.kind == ContentFilter::Kind::window) {
        // The damage watches the window itself: whatever was drawn is in the picture.
        return n > 0;
    }
    const ScreenRect source{double(m_sourceX), double(m_sourceY), double(m_sourceWidth),
                            double(m_sourceHeight)};
    for (int i = 0; i < n; ++i) {
        const ScreenRect damaged{double(rects[i].x), double(rects[i].y), double(rects[i].width),
                                 double(rects[i].height)};
        if (damaged.intersects(source)) {
            return true;
        }
    }
    return false;
}

bool X11ScreenStream::grab(std::uint8_t* out) {
    if (m_filter.kind == ContentFilter::Kind::window) {
        if (m_pixmap == XCB_NONE) {
            return false;
        }
        return grabDrawable(m_pixmap, 0, 0, m_sourceWidth, m_sourceHeight, m_pixmapDepth, out);
    }
    const xcb_drawable_t source =
        m_composition ? m_composition->source({m_sourceX, m_sourceY, m_sourceWidth, m_sourceHeight})
                      : m_x->root();
    const int x = source == m_x->root() ? m_sourceX : 0;
    const int y = source == m_x->root() ? m_sourceY : 0;
    if (m_direct && m_sourceWidth == m_width && m_sourceHeight == m_height &&
        out >= m_direct->address() && out < m_direct->address() + m_direct->size()) {
        return grabDirect(source, x, y, out);
    }
    return grabDrawable(source, x, y, m_sourceWidth, m_sourceHeight, m_x->screen().root_depth, out);
}

bool X11ScreenStream::grabDirect(xcb_drawable_t drawable, int x, int y, std::uint8_t* out) {
    // The server writes the picture straight into the pool's buffer. Its fourth bytes are
    // the display's padding, not alpha: frames are opaque whatever they hold.
    xcb_connection_t* c = m_x->get();
    XcbReply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, drawable, std::int16_t(x), std::int16_t(y), std::uint16_t(m_width),
                          std::uint16_t(m_height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          m_direct->segment(), std::uint32_t(out - m_direct->address())),
        nullptr));
    return bool(r);
}

bool X11ScreenStream::grabDrawable(xcb_drawable_t drawable, int x, int y, int width, int height,
                                   std::uint8_t depth, std::uint8_t* out) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    xcb_connection_t* c = m_x->get();
    const std::optional<X11PixelLayout> layout = m_x->pixelLayout(depth);
    const pixman_format_code_t format =
        layout ? pixmanFormat(depth, layout->bitsPerPixel, rootVisualRedMask(m_x->screen()))
               : pixman_format_code_t(0);
    if (!format) {
        fail(CaptureErrorCode::failedToStart,
             "Pictures of depth " + std::to_string(depth) + " cannot be captured.");
        return false;
    }
    const int stride = layout->bytesPerRow(width);
    const std::size_t bytes = std::size_t(stride) * std::size_t(height);

    const std::uint8_t* data = nullptr;
    XcbReply<xcb_get_image_reply_t> image;
    if (ensureShm(bytes)) {
        XcbReply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, drawable, std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                              std::uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              m_shm->segment(), 0),
            nullptr));
        if (!r) {
            return false;
        }
        data = m_shm->address();
    } else {
        image.reset(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(width), std::uint16_t(height), ~0u),
            nullptr));
        if (!image || std::size_t(xcb_get_image_data_length(image.get())) < bytes) {
            return false;
        }
        data = xcb_get_image_data(image.get());
    }

    // Stretched to the output, so that fractions of the source area stay fractions of the
    // frame (the cursor track is measured that way).
    return drawScreenPicture(
        {.pixels = data, .format = format, .width = width, .height = height, .bytesPerRow = stride},
        out, m_width, m_height, m_bytesPerRow);
}

void X11ScreenStream::fail(CaptureErrorCode code, const std::string& description) {
    if (m_stopped || m_warmingUp) {
        return;
    }
    m_stopped = true;
    if (m_timer) {
        m_timer->cancel(); // from its own handler: returns at once
    }
    // Told from a work item of its own, after this tick has returned; it captures only
    // the sink, which outlives this engine.
    m_queue.async(
        [sink = &m_sink, error = CaptureError(code, description)] { sink->streamStopped(error); });
}

} // namespace zin
