// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/portal/PortalScreenCaptureBackend.h"

#include "backends/evdev/EvdevButtons.h"
#include "backends/portal/PipeWireScreenStream.h"
#include "backends/portal/PortalShortcuts.h"
#include "base/UserDefaults.h"
#include "i18n/L.h"

#include <utility>

namespace zin {

// Turns a capture request into a portal session and then into a running PipeWire stream. open() is
// the single path to the desktop's dialog: prepareSource() runs it ahead of time and parks the
// session in m_prepared, and startStream() takes that session when the filter matches or opens a
// new one. The portal's offer, the shortcuts version and the readability of the button devices are
// looked up once and kept. m_lock guards these caches and the parked session, and is not held
// while a dialog is open.
PortalScreenCaptureBackend::PortalScreenCaptureBackend() = default;
PortalScreenCaptureBackend::~PortalScreenCaptureBackend() = default;

std::optional<PortalScreenCastInfo> PortalScreenCaptureBackend::info() const {
    std::lock_guard lock(m_lock);
    // The outer optional tells whether the portal was asked, the inner one what it answered. A
    // failed query is kept too, so a portal absent at the first look stays absent for this
    // object's life. The lock is held during the query: a second caller waits instead of asking
    // again.
    if (!m_info) {
        m_info = PortalScreenCast::query();
    }
    return *m_info;
}

CaptureAbilities PortalScreenCaptureBackend::abilities() const {
    CaptureAbilities a;
    a.listsWindows = false;
    const std::optional<PortalScreenCastInfo> offer = info();
    a.pointer = offer && (offer->cursorModes & PortalScreenCastInfo::cursorMetadata) != 0
                    ? CaptureAbilities::Pointer::withFrames
                    : CaptureAbilities::Pointer::none;
    {
        // Opening the devices is a few system calls; done once.
        std::lock_guard lock(m_lock);
        // The opened devices are dropped at once; only the fact that they could be opened is kept.
        if (!m_buttonsReadable) {
            m_buttonsReadable = openPointerButtonDevices() != nullptr;
        }
        // Readable devices alone are not enough: without cursor metadata this stays false.
        a.globalButtons = *m_buttonsReadable && a.pointer == CaptureAbilities::Pointer::withFrames;
    }
    // Takes m_lock itself, as info() does, so both calls stay outside the locked block: the mutex
    // is not recursive.
    a.globalKeys = shortcutsVersion().has_value();
    // The desktop's dialog picks the monitor or window, and the cast shows every window
    // on the monitor, ours too.
    a.desktopPicksSource = true;
    a.leavesOutOwnWindows = false;
    return a;
}

std::optional<std::uint32_t> PortalScreenCaptureBackend::shortcutsVersion() const {
    std::lock_guard lock(m_lock);
    if (!m_shortcutsVersion) {
        m_shortcutsVersion = PortalShortcuts::query();
    }
    return *m_shortcutsVersion;
}

ShareableContent PortalScreenCaptureBackend::shareableContent(DesktopWindows, WindowListing) {
    ShareableContent content;
    Display screen;
    screen.displayID = displayID;
    screen.name = "portal";
    screen.isPrimary = true;
    content.displays.push_back(screen);
    return content;
}

std::optional<ScreenRect> PortalScreenCaptureBackend::windowFrame(std::uint32_t) {
    return std::nullopt;
}

PortalScreenCaptureBackend::Prepared PortalScreenCaptureBackend::open(const ContentFilter& filter) {
    const std::optional<PortalScreenCastInfo> offer = info();
    if (!offer) {
        throw CaptureError(CaptureErrorCode::noDisplayConnection,
                           L("Không kết nối được với cổng chia sẻ màn hình (xdg-desktop-portal) "
                             "của màn hình nền."));
    }
    PortalScreenCastRequest request;
    const bool monitor = filter.kind == ContentFilter::Kind::display;
    request.sourceType =
        monitor ? PortalScreenCastInfo::sourceMonitor : PortalScreenCastInfo::sourceWindow;
    // Checked before a session exists, so an unsupported kind fails without a dialog.
    if ((offer->sourceTypes & request.sourceType) == 0) {
        throw CaptureError(CaptureErrorCode::invalidParameter,
                           monitor ? L("Màn hình nền không cho quay toàn màn hình.")
                                   : L("Màn hình nền không cho quay một cửa sổ."));
    }
    request.cursorMode = (offer->cursorModes & PortalScreenCastInfo::cursorMetadata) != 0
                             ? PortalScreenCastInfo::cursorMetadata
                             : PortalScreenCastInfo::cursorEmbedded;
    // Only a monitor choice is remembered: a window is picked anew each time.
    UserDefaults& defaults = UserDefaults::standard();
    if (monitor && offer->version >= 4) {
        request.persist = true;
        request.restoreToken = defaults.stringForKey(restoreTokenKey);
    }
    std::unique_ptr<PortalScreenCast> session = PortalScreenCast::open(request);
    // The stored token is replaced by the one this session returned, or removed when none came
    // back. If the open above throws, it stays as it was.
    if (request.persist) {
        if (session->restoreToken()) {
            defaults.setString(restoreTokenKey, *session->restoreToken());
        } else {
            defaults.removeObject(restoreTokenKey);
        }
    }
    Prepared prepared;
    prepared.filter = filter;
    // Read before the session is moved away. If this throws, the session is destroyed with the
    // local variable and closed at the portal.
    prepared.frame = sourceFrame(*session);
    prepared.session = std::move(session);
    return prepared;
}

ScreenRect PortalScreenCaptureBackend::sourceFrame(const PortalScreenCast& session) {
    // A portal that names no size leaves 0 x 0 here, which leads to the slower question to the
    // stream below.
    if (session.size().width >= 1 && session.size().height >= 1) {
        return {session.position().x, session.position().y, session.size().width,
                session.size().height};
    }
    const std::optional<Size> size = PipeWireScreenStream::sourceSize(session);
    if (!size) {
        throw CaptureError(CaptureErrorCode::failedToStart,
                           "The desktop did not say the size of what it shares.");
    }
    return {0, 0, size->width, size->height};
}

std::optional<PreparedSource>
PortalScreenCaptureBackend::prepareSource(const ContentFilter& filter) {
    // Dropped before the dialog opens, so a failed or cancelled open() leaves nothing parked.
    discardPreparedSource();
    Prepared prepared = open(filter);
    PreparedSource source{Size{prepared.frame.width, prepared.frame.height}, prepared.frame};
    std::lock_guard lock(m_lock);
    m_prepared = std::move(prepared);
    return source;
}

void PortalScreenCaptureBackend::discardPreparedSource() {
    std::optional<Prepared> old;
    {
        std::lock_guard lock(m_lock);
        old.swap(m_prepared);
    }
    // The session closes here, outside the lock.
}

std::unique_ptr<ScreenStreamEngine> PortalScreenCaptureBackend::startStream(
    const ContentFilter& filter, const StreamConfiguration& configuration, ScreenStreamSink& sink) {
    std::optional<Prepared> prepared;
    {
        std::lock_guard lock(m_lock);
        // A parked session serves one start, since the swap empties m_prepared. One parked for a
        // different filter stays there.
        if (m_prepared && m_prepared->filter == filter) {
            prepared.swap(m_prepared);
        }
    }
    if (!prepared) {
        prepared = open(filter);
    }
    StreamConfiguration c = configuration;
    // One missing dimension replaces both: 0 x 720 with a 1280 x 800 frame becomes 1280 x 800.
    if (c.width <= 0 || c.height <= 0) {
        c.width = int(prepared->frame.width);
        c.height = int(prepared->frame.height);
    }
    // A refused configuration also ends the session, which `prepared` still owns when this throws.
    if (c.width < 1 || c.height < 1 || c.width > 16384 || c.height > 16384 || c.showsCursor ||
        c.queueDepth < 3 || c.queueDepth > 8) {
        throw CaptureError(CaptureErrorCode::invalidParameter,
                           "The stream configuration cannot be honoured.");
    }
    return std::make_unique<PipeWireScreenStream>(std::move(prepared->session), prepared->frame, c,
                                                  sink);
}

std::unique_ptr<PointerMonitor> PortalScreenCaptureBackend::makePointerMonitor() {
    throw CaptureError(CaptureErrorCode::noDisplayConnection,
                       "On this desktop the pointer is known only with a screen cast's pictures.");
}

std::unique_ptr<ButtonMonitor> PortalScreenCaptureBackend::makeButtonMonitor() {
    return openPointerButtonDevices();
}

std::unique_ptr<KeyGrabber>
PortalScreenCaptureBackend::makeKeyGrabber(KeyGrabber::PressHandler onPress) {
    if (!shortcutsVersion()) {
        return nullptr;
    }
    return PortalShortcuts::open(std::move(onPress));
}

} // namespace zin
