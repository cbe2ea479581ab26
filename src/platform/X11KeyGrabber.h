#pragma once

#include "platform/KeyGrabber.h"
#include "platform/X11Connection.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

class QSocketNotifier;

namespace zin {

// KeyGrabber on X11: passive grabs (GrabKey) on the root window of the default
// screen, on a connection of its own whose events are read through a socket notifier
// on the main thread. A grab another client holds is refused by the server with
// BadAccess, which is how a taken combination is detected.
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

    std::unique_ptr<xcb_connection_t, ConnectionDeleter> m_connection;
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> m_symbols;
    xcb_window_t m_root;
    PressHandler m_onPress;
    QSocketNotifier* m_notifier = nullptr; // child of this object
    // (keycode, modifiers) -> keysym of every live grab.
    std::map<std::pair<xcb_keycode_t, std::uint16_t>, std::uint32_t> m_grabs;
};

} // namespace zin
