// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zin {

// Replies, errors and events of xcb are malloc'ed; they are freed with free().
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;
using XcbError = std::unique_ptr<xcb_generic_error_t, XcbFree>;
using XcbEvent = std::unique_ptr<xcb_generic_event_t, XcbFree>;

// The atoms the X11 capture files use, interned once per connection.
enum class X11Atom {
    netClientList,
    netClientListStacking,
    netWmName,
    netFrameExtents,
    netWmWindowType,
    netWmWindowTypeDesktop,
    netWmWindowTypeDock,
    netWmWindowTypeToolbar,
    netWmWindowTypeMenu,
    netWmWindowTypeUtility,
    netWmWindowTypeSplash,
    netWmWindowTypeDialog,
    netWmWindowTypeNormal,
    netWmWindowTypeNotification,
    netWmState,
    netWmStateHidden,
    netWmStateAbove,
    netWmPid,
    gtkApplicationId,
    kdeNetWmDesktopFile,
    utf8String,
    wmState,
    xrootpmapId,
    count
};

// How the server stores pixels of one depth in images.
struct X11PixelLayout {
    std::uint8_t depth = 0;
    std::uint8_t bitsPerPixel = 0;
    std::uint8_t scanlinePad = 0; // bits
    int bytesPerRow(int width) const {
        const int pad = scanlinePad ? scanlinePad : 32;
        return int((std::int64_t(width) * bitsPerPixel + pad - 1) / pad * pad / 8);
    }
};

// One connection to the X server (the display DISPLAY names) with the default screen,
// the interned atoms and the extensions this service uses, each with its version
// negotiated (the server requires that before an extension's other requests).
//
// xcb connections are thread-safe; a connection whose events nobody reads (the shared
// one) must only be used for requests with replies.
class X11Connection {
public:
    struct Extensions {
        bool shm = false;           // MIT-SHM
        bool damage = false;        // DAMAGE 1.1
        bool xfixes = false;        // XFIXES 2 or later (regions)
        bool composite = false;     // Composite 0.2 or later (NameWindowPixmap)
        bool randrMonitors = false; // RandR 1.5 (monitors)
        bool xinput2 = false;       // XInput 2.2 (raw events)
        std::uint8_t damageFirstEvent = 0;
        std::uint8_t randrFirstEvent = 0;
        std::uint8_t xinputOpcode = 0;
    };

    // Opens the display DISPLAY names. Throws CaptureError (noDisplayConnection).
    static std::unique_ptr<X11Connection> open();
    // The process's connection for plain queries (listing, window frames, permission):
    // opened on first use and again after it broke. Null when no display can be opened.
    // Any thread.
    static std::shared_ptr<X11Connection> shared();

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    const xcb_screen_t& screen() const { return *m_screen; }
    xcb_window_t root() const { return m_screen->root; }
    xcb_atom_t atom(X11Atom a) const { return m_atoms[std::size_t(a)]; }
    const Extensions& extensions() const { return m_extensions; }
    bool hasError() const { return xcb_connection_has_error(m_connection) != 0; }
    // The image layout of `depth`, none when the server has no pixmap format for it.
    std::optional<X11PixelLayout> pixelLayout(std::uint8_t depth) const;
    // True when the server stores image bytes least significant first (as this
    // machine reads them).
    bool imagesAreLsbFirst() const;

private:
    X11Connection(xcb_connection_t* connection, xcb_screen_t* screen);
    void internAtoms();
    void queryExtensions();

    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen;
    std::array<xcb_atom_t, std::size_t(X11Atom::count)> m_atoms{};
    Extensions m_extensions;
};

// Property reading helpers for the X11 files. Each takes a reply that may be null.
namespace x11 {

// A property's value as a list of 32-bit items (CARDINAL, ATOM, WINDOW).
std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply);
// A text property as UTF-8: UTF8_STRING as is (invalid sequences replaced), STRING and
// everything else as Latin-1. None when the property is absent.
std::optional<std::string> text(const xcb_get_property_reply_t* reply, xcb_atom_t utf8String);
// The NUL-separated strings of a property (WM_CLASS), Latin-1 converted to UTF-8.
std::vector<std::string> strings(const xcb_get_property_reply_t* reply);

xcb_get_property_cookie_t getProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                      std::uint32_t maxLongs = 1024);

} // namespace x11

} // namespace zin
