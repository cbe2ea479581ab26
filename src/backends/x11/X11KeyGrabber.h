// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backends/x11/X11Connection.h"
#include "capture/source/KeyGrabber.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

class QSocketNotifier;

namespace zin {

// KeyGrabber on X11: passive grabs (GrabKey) on the root window of the default
// screen, on a connection of its own whose events are read through a socket notifier
// on the main thread. A grab another client holds is refused by the server with
// BadAccess, which is how a taken combination is detected.
//
// One physical press is one call of the handler, however long the key is held: the
// server's keyboard auto-repeat sends further presses of a held key. The connection
// asks XKB for detectable auto-repeat (repeats arrive as presses without releases in
// between), and the grabber remembers which grabbed keys are down, so a press of a key
// already down is a repeat. Without XKB a repeat shows as a release and a press with
// the same server time, which is recognised as well.
class X11KeyGrabber final : public QObject, public KeyGrabber {
    Q_OBJECT

public:
    // None when the display cannot be opened.
    static std::unique_ptr<X11KeyGrabber> open(PressHandler onPress);
    ~X11KeyGrabber() override;

    bool grab(std::uint32_t keysym, std::uint16_t modifiers) override;
    void ungrab(std::uint32_t keysym, std::uint16_t modifiers) override;

private:
    struct ConnectionDeleter {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    struct KeySymbolsDeleter {
        void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
    };

    X11KeyGrabber(std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection,
                  xcb_window_t root, PressHandler onPress);
    void readEvents();
    void ungrabKeycode(xcb_keycode_t keycode, std::uint16_t modifiers);
    // Whether a press of `keycode` at `time` begins a new physical press; notes it down.
    bool beginsPress(xcb_keycode_t keycode, xcb_timestamp_t time);

    std::unique_ptr<xcb_connection_t, ConnectionDeleter> m_connection;
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> m_symbols;
    xcb_window_t m_root;
    PressHandler m_onPress;
    QSocketNotifier* m_notifier = nullptr; // child of this object
    // (keycode, modifiers) -> keysym of every live grab.
    std::map<std::pair<xcb_keycode_t, std::uint16_t>, std::uint32_t> m_grabs;
    // Grabbed keys pressed and not yet released.
    std::set<xcb_keycode_t> m_down;
    // Server time of the last release of each grabbed key (the repeat test without XKB).
    std::map<xcb_keycode_t, xcb_timestamp_t> m_releasedAt;
    bool m_detectableRepeat = false;
};

} // namespace zin
