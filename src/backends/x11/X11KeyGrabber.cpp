// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/x11/X11KeyGrabber.h"

#include <QSocketNotifier>
#include <QTimer>

#include <array>

// The XKB protocol header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace zin {

namespace {

// Caps Lock and Num Lock change the state a press reports; a grab has to cover every
// combination of them, or the shortcut stops working while one of them is on.
constexpr std::uint16_t lockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t numLockMask = XCB_MOD_MASK_2;
constexpr std::array<std::uint16_t, 4> lockVariants{0, lockMask, numLockMask,
                                                    lockMask | numLockMask};
constexpr std::uint16_t modifierBits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK |
                                       XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                                       XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

} // namespace

std::unique_ptr<X11KeyGrabber> X11KeyGrabber::open(PressHandler onPress) {
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(
        xcb_connect(nullptr, &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get())) {
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        return nullptr;
    }
    const xcb_window_t root = it.data->root;
    return std::unique_ptr<X11KeyGrabber>(
        new X11KeyGrabber(std::move(connection), root, std::move(onPress)));
}

X11KeyGrabber::X11KeyGrabber(std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection,
                             xcb_window_t root, PressHandler onPress)
    : m_connection(std::move(connection))
    , m_symbols(xcb_key_symbols_alloc(m_connection.get()))
    , m_root(root)
    , m_onPress(std::move(onPress)) {
    xcb_connection_t* c = m_connection.get();
    // Detectable auto-repeat is a flag of this client: only presses of this connection's
    // grabs change. A server without XKB keeps the classic release-press pairs.
    XcbReply<xcb_xkb_use_extension_reply_t> xkb(xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (xkb && xkb->supported) {
        constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        XcbReply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
            c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
        m_detectableRepeat = flags && (flags->value & flag) != 0;
    }
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection.get()),
                                     QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11KeyGrabber::readEvents);
}

X11KeyGrabber::~X11KeyGrabber() {
    // The grabs end with the connection; the notifier must stop watching its socket
    // before the connection closes it.
    delete m_notifier;
    m_notifier = nullptr;
}

bool X11KeyGrabber::grab(std::uint32_t keysym, std::uint16_t modifiers) {
    xcb_connection_t* c = m_connection.get();
    if (!m_symbols || xcb_connection_has_error(c)) {
        return false;
    }
    XcbReply<xcb_keycode_t> keycodes(xcb_key_symbols_get_keycode(m_symbols.get(), keysym));
    if (!keycodes || keycodes.get()[0] == XCB_NO_SYMBOL) {
        return false;
    }
    const xcb_keycode_t keycode = keycodes.get()[0];
    std::array<xcb_void_cookie_t, lockVariants.size()> cookies{};
    for (std::size_t i = 0; i < lockVariants.size(); ++i) {
        cookies[i] = xcb_grab_key_checked(c, 1, m_root, modifiers | lockVariants[i], keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    bool refused = false;
    for (xcb_void_cookie_t cookie : cookies) {
        if (XcbError error{xcb_request_check(c, cookie)}) {
            refused = true;
        }
    }
    // Checking the requests may have read events into xcb's queue without the socket
    // becoming readable again: look at the queue once control is back in the loop.
    QTimer::singleShot(0, this, &X11KeyGrabber::readEvents);
    if (refused) {
        // Release the variants this client did get, so a refused combination holds nothing.
        ungrabKeycode(keycode, modifiers);
        return false;
    }
    m_grabs[{keycode, modifiers}] = keysym;
    return true;
}

void X11KeyGrabber::ungrab(std::uint32_t keysym, std::uint16_t modifiers) {
    for (auto it = m_grabs.begin(); it != m_grabs.end(); ++it) {
        if (it->second == keysym && it->first.second == modifiers) {
            const xcb_keycode_t keycode = it->first.first;
            m_grabs.erase(it);
            ungrabKeycode(keycode, modifiers);
            m_down.erase(keycode);
            m_releasedAt.erase(keycode);
            return;
        }
    }
}

void X11KeyGrabber::ungrabKeycode(xcb_keycode_t keycode, std::uint16_t modifiers) {
    for (std::uint16_t variant : lockVariants) {
        xcb_ungrab_key(m_connection.get(), keycode, m_root, modifiers | variant);
    }
    xcb_flush(m_connection.get());
}

void X11KeyGrabber::readEvents() {
    xcb_connection_t* c = m_connection.get();
    if (xcb_connection_has_error(c)) {
        // The server went away: nothing more will arrive on this socket.
        if (m_notifier) {
            m_notifier->setEnabled(false);
        }
        return;
    }
    while (XcbEvent event{xcb_poll_for_event(c)}) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
            // The grab delivers the release of the key that activated it.
            if (m_down.erase(release->detail) > 0) {
                m_releasedAt[release->detail] = release->time;
            }
            continue;
        }
        if (type != XCB_KEY_PRESS) {
            continue;
        }
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        const std::uint16_t state =
            press->state & modifierBits & std::uint16_t(~(lockMask | numLockMask));
        const auto found = m_grabs.find({press->detail, state});
        if (found == m_grabs.end() || !beginsPress(press->detail, press->time)) {
            continue;
        }
        if (m_onPress) {
            m_onPress(found->second, state);
        }
    }
}

bool X11KeyGrabber::beginsPress(xcb_keycode_t keycode, xcb_timestamp_t time) {
    if (!m_down.insert(keycode).second) {
        return false; // a detectable repeat: no release came in between
    }
    const auto released = m_releasedAt.find(keycode);
    // A classic repeat: the server sends the release and the next press at once.
    return m_detectableRepeat || released == m_releasedAt.end() || released->second != time;
}

} // namespace zin
