// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/x11/X11Connection.h"

#include "capture/source/CaptureError.h"

#include <QString>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cstring>
#include <mutex>

namespace zin {

namespace {

// In the order of X11Atom.
constexpr const char* kAtomNames[] = {
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_NAME",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_PID",
    "_GTK_APPLICATION_ID",
    "_KDE_NET_WM_DESKTOP_FILE",
    "UTF8_STRING",
    "WM_STATE",
    "_XROOTPMAP_ID",
};
// The strings are matched to X11Atom by position alone. This check catches a missing or extra
// entry, but not two entries in swapped order, so a new atom must go at the same place in both
// lists.
static_assert(std::size(kAtomNames) == std::size_t(X11Atom::count));

} // namespace

// Connects, picks the screen that the display string selects, then fills the atom and extension
// tables before handing the connection out. Every failure leaves as a CaptureError with
// noDisplayConnection.
std::unique_ptr<X11Connection> X11Connection::open() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect reports failure through an error state on a connection object, not through null,
    // and that object must still be disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        const char* name = std::getenv("DISPLAY");
        throw CaptureError(CaptureErrorCode::noDisplayConnection,
                           std::string("Cannot connect to the X display ") +
                               (name && *name ? name : "(DISPLAY is not set)") + ".");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // XCB has no lookup by index, so the iterator is stepped screenNumber times. With two screens,
    // number 1 takes one step and leaves rem at 1, while number 2 runs rem down to 0 and is
    // rejected below.
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    if (!it.rem) {
        xcb_disconnect(c);
        throw CaptureError(CaptureErrorCode::noDisplayConnection,
                           "The X display has no screen " + std::to_string(screenNumber) + ".");
    }
    // From here on the object owns the connection, so a later throw closes it through the
    // destructor.
    std::unique_ptr<X11Connection> connection(new X11Connection(c, it.data));
    connection->internAtoms();
    connection->queryExtensions();
    // The two steps above record a lost reply as a missing atom or extension and do not throw. A
    // connection that broke meanwhile is noticed only here.
    if (connection->hasError()) {
        throw CaptureError(CaptureErrorCode::noDisplayConnection,
                           "The connection to the X display broke while opening it.");
    }
    return connection;
}

// Hands out one connection for the whole process, opened on first use and replaced once it has an
// error. Null means that no display could be reached; nothing remembers the failure, so the next
// call tries again.
std::shared_ptr<X11Connection> X11Connection::shared() {
    static std::mutex mutex;
    static std::shared_ptr<X11Connection> connection;
    std::lock_guard lock(mutex);
    if (!connection || connection->hasError()) {
        // This drops only the reference kept here. Callers that still hold the broken connection
        // keep it alive until they let go of it.
        connection.reset();
        try {
            connection = open();
        } catch (const CaptureError&) {
            return nullptr;
        }
    }
    return connection;
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_screen_t* screen)
    : m_connection(connection)
    , m_screen(screen) {}

X11Connection::~X11Connection() {
    xcb_disconnect(m_connection);
}

// Sends all requests before reading any reply, so the 23 names cost about one round trip instead
// of 23.
void X11Connection::internAtoms() {
    std::array<xcb_intern_atom_cookie_t, std::size_t(X11Atom::count)> cookies;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        cookies[i] = xcb_intern_atom(m_connection, 0, std::strlen(kAtomNames[i]), kAtomNames[i]);
    }
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        XcbReply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
        // The requests ask the server to create unknown atoms, so XCB_ATOM_NONE here means that
        // the request failed, not that the name was new.
        m_atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
}

void X11Connection::queryExtensions() {
    xcb_connection_t* c = m_connection;
    // Prefetching sends the six queries together; without it, each lookup below would wait for its
    // own answer.
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    xcb_prefetch_extension_data(c, &xcb_composite_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    xcb_prefetch_extension_data(c, &xcb_input_id);
    auto present = [c](xcb_extension_t* id) {
        // The data belongs to XCB's cache for this connection and must not be freed.
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, id);
        return data && data->present ? data : nullptr;
    };
    const auto* shm = present(&xcb_shm_id);
    const auto* damage = present(&xcb_damage_id);
    const auto* xfixes = present(&xcb_xfixes_id);
    const auto* composite = present(&xcb_composite_id);
    const auto* randr = present(&xcb_randr_id);
    const auto* input = present(&xcb_input_id);

    // All version requests go out before the first reply is awaited: one round trip.
    xcb_shm_query_version_cookie_t shmCookie{};
    xcb_damage_query_version_cookie_t damageCookie{};
    xcb_xfixes_query_version_cookie_t xfixesCookie{};
    xcb_composite_query_version_cookie_t compositeCookie{};
    xcb_randr_query_version_cookie_t randrCookie{};
    xcb_input_xi_query_version_cookie_t inputCookie{};
    // Version requests go only to extensions that are present, because XCB shuts the connection
    // down when a request uses an extension the server lacks.
    if (shm) {
        shmCookie = xcb_shm_query_version(c);
    }
    if (xfixes) {
        // DAMAGE needs XFIXES negotiated first for its regions.
        xfixesCookie = xcb_xfixes_query_version(c, 5, 0);
    }
    if (damage) {
        damageCookie = xcb_damage_query_version(c, 1, 1);
    }
    if (composite) {
        compositeCookie = xcb_composite_query_version(c, 0, 4);
    }
    if (randr) {
        randrCookie = xcb_randr_query_version(c, 1, 5);
    }
    if (input) {
        inputCookie = xcb_input_xi_query_version(c, 2, 2);
    }

    if (shm) {
        XcbReply<xcb_shm_query_version_reply_t> r(
            xcb_shm_query_version_reply(c, shmCookie, nullptr));
        m_extensions.shm = r != nullptr;
    }
    if (xfixes) {
        XcbReply<xcb_xfixes_query_version_reply_t> r(
            xcb_xfixes_query_version_reply(c, xfixesCookie, nullptr));
        m_extensions.xfixes = r && r->major_version >= 2;
    }
    if (damage) {
        XcbReply<xcb_damage_query_version_reply_t> r(
            xcb_damage_query_version_reply(c, damageCookie, nullptr));
        m_extensions.damage = r && (r->major_version > 1 || r->minor_version >= 1);
        // Event codes are assigned by the server at run time, so the base is kept for recognising
        // this extension's events.
        m_extensions.damageFirstEvent = damage->first_event;
    }
    if (composite) {
        XcbReply<xcb_composite_query_version_reply_t> r(
            xcb_composite_query_version_reply(c, compositeCookie, nullptr));
        // Version 0.2 is the lowest accepted, although 0.4 is requested: the server may answer
        // with a lower version than asked for.
        m_extensions.composite = r && (r->major_version > 0 || r->minor_version >= 2);
    }
    if (randr) {
        XcbReply<xcb_randr_query_version_reply_t> r(
            xcb_randr_query_version_reply(c, randrCookie, nullptr));
        // Monitor objects came with RandR 1.5, so a 1.4 server leaves this false.
        m_extensions.randrMonitors = r && (r->major_version > 1 || r->minor_version >= 5);
        m_extensions.randrFirstEvent = randr->first_event;
    }
    if (input) {
        XcbReply<xcb_input_xi_query_version_reply_t> r(
            xcb_input_xi_query_version_reply(c, inputCookie, nullptr));
        // The minor version counts only when the major is exactly 2: 2.0 is refused, while 2.2 and
        // 3.0 pass.
        m_extensions.xinput2 =
            r && (r->major_version > 2 || (r->major_version == 2 && r->minor_version >= 2));
        // XInput 2 events arrive as generic events marked with the major opcode, so that is kept
        // in place of a first event number.
        m_extensions.xinputOpcode = input->major_opcode;
    }
}

// Reads the setup data received at connect time, so it costs no round trip. The result is empty
// when the server lists no format for the depth.
std::optional<X11PixelLayout> X11Connection::pixelLayout(std::uint8_t depth) const {
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        // Depth and storage size differ: depth 24 commonly takes 32 bits per pixel, so row sizes
        // must come from this entry.
        if (it.data->depth == depth) {
            return X11PixelLayout{depth, it.data->bits_per_pixel, it.data->scanline_pad};
        }
    }
    return std::nullopt;
}

// This is the server's byte order for image data, which can differ from that of the machine
// running this code.
bool X11Connection::imagesAreLsbFirst() const {
    return xcb_get_setup(m_connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
}

namespace x11 {

// Copies the values out, so the result outlives the reply. An absent property has format 0 and
// gives an empty list, just like a null reply.
std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* data = static_cast<const std::uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    // The length is in bytes: 12 bytes make 3 values.
    const int n = xcb_get_property_value_length(reply) / 4;
    return {data, data + n};
}

// An absent property gives nullopt, whereas one that exists with no content gives an empty string.
// The result is UTF-8 in either case.
std::optional<std::string> text(const xcb_get_property_reply_t* reply, xcb_atom_t utf8String) {
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) {
        return std::nullopt;
    }
    const char* data = static_cast<const char*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    const int n = xcb_get_property_value_length(reply);
    // Any type other than utf8String is read as Latin-1, where every byte is a valid character.
    const QString s =
        reply->type == utf8String ? QString::fromUtf8(data, n) : QString::fromLatin1(data, n);
    return s.toStdString();
}

// Splits a list of NUL-separated strings, with or without a NUL after the last one.
std::vector<std::string> strings(const xcb_get_property_reply_t* reply) {
    std::vector<std::string> out;
    if (!reply || reply->format != 8) {
        return out;
    }
    const char* data = static_cast<const char*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    const int n = xcb_get_property_value_length(reply);
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        // The end test comes first so that data[n] is never read.
        if (i == n || data[i] == '\0') {
            // A NUL always ends an entry, even an empty one; the end of the data does so only if
            // characters are left over. Both "a\0b\0" and "a\0b" give a and b, and "a\0\0b" keeps
            // the empty middle entry.
            if (i > start || i < n) {
                out.push_back(QString::fromLatin1(data + start, i - start).toStdString());
            }
            start = i + 1;
        }
    }
    return out;
}

// Only sends the request, so a caller can issue several before waiting for replies. Any type is
// accepted, which is why the readers above check the format themselves.
xcb_get_property_cookie_t getProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                      std::uint32_t maxLongs) {
    // maxLongs counts 32-bit units, so 256 fetches at most 1024 bytes, and a longer value is cut
    // off there.
    return xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxLongs);
}

} // namespace x11

} // namespace zin
