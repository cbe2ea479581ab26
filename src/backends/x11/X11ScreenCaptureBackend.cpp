// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/x11/X11ScreenCaptureBackend.h"

#include "backends/x11/X11KeyGrabber.h"
#include "backends/x11/X11PointerMonitor.h"
#include "backends/x11/X11ScreenStream.h"
#include "base/Bundle.h"

#include <xcb/randr.h>

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace zin {

namespace {

// Callers may use the result without a null test: when the shared connection is missing, this
// leaves by an exception.
std::shared_ptr<X11Connection> sharedOrThrow() {
    auto x = X11Connection::shared();
    if (!x) {
        // Opening again gives the precise reason (DISPLAY unset, server gone).
        X11Connection::open();
        // Reached only when the second attempt succeeds although the shared connection was
        // missing. The caller still gets an error, never a null pointer.
        throw CaptureError(CaptureErrorCode::noDisplayConnection, "Cannot reach the X display.");
    }
    return x;
}

// The identity this process gives its own windows: the bundle's, since Qt labels
// windows only with WM_CLASS.
const RunningApplication& ownApplication() {
    // Built on the first call and kept for the life of the process, so the process ID is the one
    // held at that moment. A missing bundle key leaves an empty string.
    static const RunningApplication own = [] {
        RunningApplication a;
        a.bundleIdentifier = Bundle::main().infoString("CFBundleIdentifier").value_or("");
        a.applicationName = Bundle::main().infoString("CFBundleName").value_or("");
        a.processID = std::int32_t(getpid());
        return a;
    }();
    return own;
}

std::string hostName() {
    // The array is zeroed and gethostname is given one byte less than its size, so the last byte
    // stays zero. A name cut off at the limit, which POSIX need not terminate, still ends there.
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Everything asked about one client window, sent together and read back together.
struct FrameCookies {
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t extents;
};

// Only sends the three requests. The cookies must go to readFrame on the same connection, which
// collects the replies. The point (0, 0) translated to the root is the client's corner inside its
// border.
FrameCookies askFrame(X11Connection& x, xcb_window_t w) {
    xcb_connection_t* c = x.get();
    return {xcb_get_geometry(c, w), xcb_translate_coordinates(c, w, x.root(), 0, 0),
            x11::getProperty(c, w, x.atom(X11Atom::netFrameExtents), 4)};
}

// Takes all three replies before testing them, so a window that vanished leaves none waiting in
// the connection. Geometry and origin are required. The frame extents are optional, because an
// undecorated window may not have them.
std::optional<ScreenRect> readFrame(X11Connection& x, const FrameCookies& k) {
    xcb_connection_t* c = x.get();
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, k.geometry, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> o(
        xcb_translate_coordinates_reply(c, k.origin, nullptr));
    XcbReply<xcb_get_property_reply_t> e(xcb_get_property_reply(c, k.extents, nullptr));
    if (!g || !o) {
        return std::nullopt;
    }
    // _NET_FRAME_EXTENTS: left, right, top, bottom, around the client's border.
    std::vector<std::uint32_t> ext = x11::cardinals(e.get());
    // Pads a missing or short property with zeros, so that the four indexes below exist.
    ext.resize(4, 0);
    const double border = g->border_width;
    ScreenRect r;
    // The origin lies inside the border, so both border and extents are taken off. With origin
    // (105, 130), no border, extents 5, 5, 30, 5 and a client of 800x600, the frame is at (100,
    // 100) and measures 810x635.
    r.x = double(o->dst_x) - border - ext[0];
    r.y = double(o->dst_y) - border - ext[2];
    r.width = double(g->width) + 2 * border + ext[0] + ext[1];
    r.height = double(g->height) + 2 * border + ext[2] + ext[3];
    return r;
}

// Types that match none of the tests are passed over, so a list of an unknown type followed by a
// dock type gives the dock layer.
int layerOf(const X11Connection& x, const std::vector<std::uint32_t>& types) {
    // EWMH lists the types in order of preference; the first one known decides.
    for (std::uint32_t t : types) {
        if (t == x.atom(X11Atom::netWmWindowTypeDesktop)) {
            return WindowLayer::desktop;
        }
        if (t == x.atom(X11Atom::netWmWindowTypeDock)) {
            return WindowLayer::dock;
        }
        if (t == x.atom(X11Atom::netWmWindowTypeToolbar) ||
            t == x.atom(X11Atom::netWmWindowTypeMenu) ||
            t == x.atom(X11Atom::netWmWindowTypeUtility) ||
            t == x.atom(X11Atom::netWmWindowTypeSplash)) {
            return WindowLayer::floating;
        }
        if (t == x.atom(X11Atom::netWmWindowTypeNotification)) {
            return WindowLayer::popUp;
        }
        if (t == x.atom(X11Atom::netWmWindowTypeNormal) ||
            t == x.atom(X11Atom::netWmWindowTypeDialog)) {
            return WindowLayer::normal;
        }
    }
    // Without a type, a managed window is NORMAL (or DIALOG when transient): ordinary.
    return WindowLayer::normal;
}

// The windows to describe, bottom to top: the window manager's stacking list, else its
// plain list, else the root's children that do not bypass the window manager.
std::vector<xcb_window_t> clientWindows(X11Connection& x) {
    xcb_connection_t* c = x.get();
    // Each list costs a round trip, and the plain one is asked for only when the stacking list is
    // unusable.
    for (X11Atom list : {X11Atom::netClientListStacking, X11Atom::netClientList}) {
        XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, x11::getProperty(c, x.root(), x.atom(list), 1 << 16), nullptr));
        // An absent property has type None, which moves on to the next source. A property that
        // exists but is empty still has type WINDOW, and is returned as a true "no windows"
        // without falling back.
        if (r && r->type == XCB_ATOM_WINDOW) {
            return x11::cardinals(r.get());
        }
    }
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
    if (!tree) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> all(children, children + xcb_query_tree_children_length(tree.get()));
    // The attribute requests all go out before the first reply is read, so the children cost about
    // one round trip together instead of one each.
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (xcb_window_t w : all) {
        cookies.push_back(xcb_get_window_attributes(c, w));
    }
    std::vector<xcb_window_t> out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        // A missing reply means the window went away meanwhile. Input-only windows are left out
        // because they have no pixels to show.
        if (a && !a->override_redirect && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            out.push_back(all[i]);
        }
    }
    return out;
}

} // namespace

namespace x11 {

std::vector<Display> listDisplays(X11Connection& x) {
    xcb_connection_t* c = x.get();
    std::vector<Display> displays;
    // Runs parallel to displays: entry i of both describes the same monitor until the ranking
    // below has used them.
    std::vector<bool> automaticMonitors;
    if (x.extensions().randrMonitors) {
        // The final 1 asks for active monitors only.
        XcbReply<xcb_randr_get_monitors_reply_t> r(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr));
        if (r) {
            std::vector<xcb_get_atom_name_cookie_t> names;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t& m = *it.data;
                Display d;
                // The ID is the atom of the monitor's name. Atoms belong to the server, not to one
                // connection, so a stream with its own connection can find the same display by
                // this number.
                d.displayID = m.name;
                d.width = m.width;
                d.height = m.height;
                d.frame = {double(m.x), double(m.y), double(m.width), double(m.height)};
                d.isPrimary = m.primary;
                displays.push_back(d);
                automaticMonitors.push_back(m.automatic);
                names.push_back(xcb_get_atom_name(c, m.name));
            }
            // Names are read in a second pass, after their requests were all sent. A failed reply
            // leaves the name empty but keeps the display.
            for (std::size_t i = 0; i < names.size(); ++i) {
                XcbReply<xcb_get_atom_name_reply_t> n(
                    xcb_get_atom_name_reply(c, names[i], nullptr));
                if (n) {
                    displays[i].name.assign(xcb_get_atom_name_name(n.get()),
                                            xcb_get_atom_name_name_length(n.get()));
                }
            }
        }
    }
    // Primary first; without one, monitors that follow a real output (RandR's automatic
    // ones) before monitors a user defined; otherwise the server's order.
    std::vector<std::pair<int, Display>> ranked;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        // A monitor without area cannot be captured, so it is dropped here, before the fallback
        // below checks whether the list is empty.
        if (displays[i].width > 0 && displays[i].height > 0) {
            const int rank = displays[i].isPrimary ? 0 : (automaticMonitors[i] ? 1 : 2);
            ranked.emplace_back(rank, displays[i]);
        }
    }
    // The sort has to be stable to keep the server's order within a rank. Monitors A
    // (user-defined), B (automatic), C (primary), D (automatic) have ranks 2, 1, 0, 1 and come out
    // as C, B, D, A.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    displays.clear();
    for (auto& r : ranked) {
        displays.push_back(std::move(r.second));
    }
    // Without usable monitors the whole root window stands as one primary display, with the root's
    // window ID as its display ID.
    if (displays.empty()) {
        // The setup's screen size is the size at connection time; ask for today's.
        XcbReply<xcb_get_geometry_reply_t> root(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, x.root()), nullptr));
        Display d;
        d.displayID = x.root();
        d.width = root ? root->width : x.screen().width_in_pixels;
        d.height = root ? root->height : x.screen().height_in_pixels;
        d.frame = {0, 0, d.width, d.height};
        d.name = "screen";
        d.isPrimary = true;
        displays.push_back(d);
    }
    return displays;
}

std::vector<Window> listWindows(X11Connection& x, DesktopWindows desktopWindows,
                                WindowListing listing) {
    xcb_connection_t* c = x.get();
    std::vector<xcb_window_t> clients = clientWindows(x);
    std::reverse(clients.begin(), clients.end()); // front to back

    struct Cookies {
        xcb_get_window_attributes_cookie_t attributes;
        FrameCookies frame;
        xcb_get_property_cookie_t netName, name, types, states, pid, wmClass, gtkId, kdeFile,
            machine;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(clients.size());
    // First pass: send everything for every client without waiting. Cookie i belongs to
    // clients[i], and the second loop relies on that order.
    for (xcb_window_t w : clients) {
        auto prop = [&](xcb_atom_t a) { return x11::getProperty(c, w, a); };
        cookies.push_back(
            {xcb_get_window_attributes(c, w), askFrame(x, w), prop(x.atom(X11Atom::netWmName)),
             prop(XCB_ATOM_WM_NAME), prop(x.atom(X11Atom::netWmWindowType)),
             prop(x.atom(X11Atom::netWmState)), prop(x.atom(X11Atom::netWmPid)),
             prop(XCB_ATOM_WM_CLASS), prop(x.atom(X11Atom::gtkApplicationId)),
             prop(x.atom(X11Atom::kdeNetWmDesktopFile)), prop(XCB_ATOM_WM_CLIENT_MACHINE)});
    }

    // Read once per process; a later change of the host name is not noticed.
    static const std::string host = hostName();
    std::vector<Window> windows;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const Cookies& k = cookies[i];
        auto reply = [c](xcb_get_property_cookie_t cookie) {
            return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookie, nullptr));
        };
        // Second pass: every reply for this window is collected before the first continue. The
        // connection may live on after this call, and a skipped cookie would leave its reply
        // stored there.
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, k.attributes, nullptr));
        std::optional<ScreenRect> frame = readFrame(x, k.frame);
        auto netName = reply(k.netName);
        auto name = reply(k.name);
        auto types = reply(k.types);
        auto states = reply(k.states);
        auto pid = reply(k.pid);
        auto wmClass = reply(k.wmClass);
        auto gtkId = reply(k.gtkId);
        auto kdeFile = reply(k.kdeFile);
        auto machine = reply(k.machine);
        if (!attributes || !frame) {
            continue; // destroyed while we asked
        }

        Window w;
        w.windowID = clients[i];
        w.frame = *frame;
        w.title = x11::text(netName.get(), x.atom(X11Atom::utf8String));
        // WM_NAME is the older property and serves only when _NET_WM_NAME yields no text.
        if (!w.title) {
            w.title = x11::text(name.get(), x.atom(X11Atom::utf8String));
        }
        w.windowLayer = layerOf(x, x11::cardinals(types.get()));
        const std::vector<std::uint32_t> state = x11::cardinals(states.get());
        const bool hidden =
            std::find(state.begin(), state.end(), x.atom(X11Atom::netWmStateHidden)) != state.end();
        // Viewable means that the window and all its ancestors are mapped. It says nothing about
        // being covered, so a window wholly behind another still counts as on screen.
        w.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
        if (listing == WindowListing::onScreenOnly && !w.isOnScreen) {
            continue;
        }
        if (desktopWindows == DesktopWindows::excluded && w.windowLayer == WindowLayer::desktop) {
            continue;
        }

        const std::vector<std::uint32_t> pids = x11::cardinals(pid.get());
        // Zero stands for an unknown process, since _NET_WM_PID is optional.
        const std::int32_t processID = pids.empty() ? 0 : std::int32_t(pids[0]);
        const std::optional<std::string> machineName =
            x11::text(machine.get(), x.atom(X11Atom::utf8String));
        const std::vector<std::string> classes = x11::strings(wmClass.get());
        std::optional<std::string> desktopId = x11::text(gtkId.get(), x.atom(X11Atom::utf8String));
        if (!desktopId || desktopId->empty()) {
            desktopId = x11::text(kdeFile.get(), x.atom(X11Atom::utf8String));
        }
        // A process ID means something only on the machine that set it. If we are process 4242 and
        // a client from another host also reports 4242, the differing WM_CLIENT_MACHINE keeps it
        // from being taken for ours. A client that names no machine is treated as local.
        if (processID == ownApplication().processID && (!machineName || *machineName == host)) {
            w.owningApplication = ownApplication();
        } else if (processID != 0 || !classes.empty() || (desktopId && !desktopId->empty())) {
            // A window with no process ID, no class and no desktop ID never gets here and keeps no
            // owning application.
            RunningApplication a;
            a.processID = processID;
            // WM_CLASS holds the instance name, then the class name. With "term" and "Term" both
            // fields below become "Term"; a desktop ID "org.example.Term" would replace only the
            // identifier. Without WM_CLASS the identifier also serves as the name.
            const std::string instance = classes.size() > 0 ? classes[0] : "";
            const std::string className = classes.size() > 1 ? classes[1] : "";
            const std::string wmClassName = !className.empty() ? className : instance;
            a.bundleIdentifier = desktopId && !desktopId->empty() ? *desktopId : wmClassName;
            a.applicationName = !wmClassName.empty() ? wmClassName : a.bundleIdentifier;
            w.owningApplication = a;
        }
        windows.push_back(std::move(w));
    }
    return windows;
}

std::optional<ScreenRect> windowFrame(X11Connection& x, xcb_window_t window) {
    // Uses the same two steps as the listing, so the result is measured exactly like
    // Window::frame.
    return readFrame(x, askFrame(x, window));
}

std::optional<xcb_window_t> topLevelOf(X11Connection& x, xcb_window_t window) {
    xcb_connection_t* c = x.get();
    xcb_window_t current = window;
    // Window managers nest a client at most a few levels deep; the bound only guards
    // against a tree that changes under us.
    for (int depth = 0; depth < 32; ++depth) {
        // One round trip per level. A client inside an inner window inside a frame takes three
        // queries, and the third finds the root as parent and returns the frame.
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        // Only the root has no parent, so passing the root itself returns it instead of climbing
        // on.
        if (tree->parent == x.root() || tree->parent == XCB_WINDOW_NONE) {
            return current;
        }
        current = tree->parent;
    }
    return std::nullopt;
}

} // namespace x11

bool X11ScreenCaptureBackend::preflightAccess() {
    auto x = X11Connection::shared();
    // These are the two extensions X11ScreenStream refuses to start without. Composite is not
    // tested here: the stream checks for it itself when it records a window or leaves applications
    // out.
    return x && x->extensions().damage && x->extensions().xfixes;
}

bool X11ScreenCaptureBackend::requestAccess() {
    return preflightAccess();
}

ShareableContent X11ScreenCaptureBackend::shareableContent(DesktopWindows desktopWindows,
                                                           WindowListing listing) {
    auto x = sharedOrThrow();
    ShareableContent content;
    content.displays = x11::listDisplays(*x);
    content.windows = x11::listWindows(*x, desktopWindows, listing);
    // Applications come from the windows that passed the filters, each once, in the order of their
    // frontmost window.
    for (const Window& w : content.windows) {
        if (w.owningApplication &&
            std::find(content.applications.begin(), content.applications.end(),
                      *w.owningApplication) == content.applications.end()) {
            content.applications.push_back(*w.owningApplication);
        }
    }
    // This test has to follow the queries. On a broken connection replies come back null, which
    // the listing treats as vanished windows or missing monitors, so the result would look valid
    // but be wrong.
    if (x->hasError()) {
        throw CaptureError(CaptureErrorCode::noDisplayConnection,
                           "The connection to the X display broke while listing windows.");
    }
    return content;
}

std::optional<ScreenRect> X11ScreenCaptureBackend::windowFrame(std::uint32_t windowID) {
    auto x = X11Connection::shared();
    // Zero is X's "no window". A lost display gives none here, where shareableContent throws.
    if (!x || windowID == 0) {
        return std::nullopt;
    }
    return x11::windowFrame(*x, windowID);
}

std::unique_ptr<ScreenStreamEngine> X11ScreenCaptureBackend::startStream(
    const ContentFilter& filter, const StreamConfiguration& configuration, ScreenStreamSink& sink) {
    // Our own picker lists every window here, so there is no system chooser to ask.
    if (filter.kind == ContentFilter::Kind::systemPickedWindow) {
        throw CaptureError(CaptureErrorCode::invalidParameter,
                           "This desktop has no window chooser of its own; pick a listed window.");
    }
    // The stream opens its own connection and keeps a reference to the sink, so the sink must
    // outlive it. Its constructor throws CaptureError when the source cannot be set up.
    return std::make_unique<X11ScreenStream>(filter, configuration, sink);
}

std::unique_ptr<PointerMonitor> X11ScreenCaptureBackend::makePointerMonitor() {
    return std::make_unique<X11PointerMonitor>();
}

std::unique_ptr<KeyGrabber>
X11ScreenCaptureBackend::makeKeyGrabber(KeyGrabber::PressHandler onPress) {
    return X11KeyGrabber::open(std::move(onPress));
}

void X11ScreenCaptureBackend::ringBell() {
    try {
        const auto x = X11Connection::open();
        // Zero percent rings at the user's base volume; it does not mean silence.
        xcb_bell(x->get(), 0);
        // The request is still in the output buffer, and closing the connection does not send it,
        // so without the flush the bell could stay silent.
        xcb_flush(x->get());
    } catch (const std::exception&) {
        // No display: nothing to ring.
    }
}

} // namespace zin
