// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Drives the private virtual desktop from a test: windows with known colours, titles and
// classes, the pointer and its buttons through XTest, monitors through xrandr.

#include "capture/source/ShareableContent.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zin::test {

using namespace std::chrono_literals;

// Looks only at whether DISPLAY is set; it does not try to connect.
inline bool haveDesktop() {
    return std::getenv("DISPLAY") != nullptr;
}

// GTEST_FAIL returns from the enclosing function, so this belongs directly in a test body or
// another void function. A missing desktop fails the test instead of skipping it.
#define REQUIRE_DESKTOP()                                                                          \
    if (!::zin::test::haveDesktop())                                                               \
    GTEST_FAIL() << "run inside scripts/virtual-desktop.sh (make test does)"

// Polls `condition` every 5 ms until it holds or `timeout` passes; true when it held.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock is read, so it runs at least once even with a zero
    // timeout, and once more after each sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Width and height are the client area, without decorations. An optional left empty writes no
// property at all, while an empty string in it writes a property of length zero.
struct WindowOptions {
    int x = 100;
    int y = 100;
    int width = 400;
    int height = 300;
    // Used unchanged as the background pixel value; 0xff0000 is red where the visual keeps red in
    // the high byte of 24 bits.
    std::uint32_t rgb = 0xff0000;
    std::optional<std::string> netWmName = "zin test window"; // UTF-8 _NET_WM_NAME
    std::optional<std::string> wmName;                        // Latin-1 WM_NAME
    std::string instance = "zintest";
    std::string className = "ZinTest";
    bool ownPid = false; // set _NET_WM_PID to this process
    std::string type;    // "_NET_WM_WINDOW_TYPE_..." or empty for none
};

inline WindowOptions windowAt(int x, int y, std::uint32_t rgb, int width = 400, int height = 300) {
    WindowOptions s;
    s.x = x;
    s.y = y;
    s.rgb = rgb;
    s.width = width;
    s.height = height;
    return s;
}

class TestDesktop {
public:
    TestDesktop() {
        m_c = xcb_connect(nullptr, nullptr);
        // Takes the root of the first screen, whichever screen DISPLAY names.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~TestDesktop() {
        for (xcb_window_t w : m_windows) {
            xcb_destroy_window(m_c, w);
        }
        // Leave no button held for the next test.
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        // xcb only queues requests, so without this round trip the disconnect could drop the ones
        // above unsent.
        sync();
        xcb_disconnect(m_c);
    }
    // A copy would destroy the same windows and close the same connection a second time.
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    xcb_connection_t* connection() const { return m_c; }
    // Tells of a broken connection, not of a rejected request: an X error for a single request
    // leaves this true.
    bool ok() const { return !xcb_connection_has_error(m_c); }

    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if the name is new, so XCB_ATOM_NONE means that
        // the request itself failed. Replies are allocated with malloc, hence std::free as the
        // deleter here and below.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::strlen(name), name), nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // Creates, maps and waits until the window manager manages and shows the window.
    xcb_window_t open(const WindowOptions& options) {
        const xcb_window_t w = xcb_generate_id(m_c);
        const std::uint32_t values[] = {options.rgb};
        // The client picks the id itself, so the requests that follow can name the window without
        // waiting for a reply.
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_root, options.x, options.y, options.width,
                          options.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL, values);
        // Listed before the wait below, so the destructor destroys the window even if it never
        // shows.
        m_windows.push_back(w);
        xcb_size_hints_t hints{};
        // The 1 marks the position as chosen by the user, which window managers normally honour
        // over their own placement. The hints and properties are set before mapping because the
        // window manager reads them when it takes the window over.
        xcb_icccm_size_hints_set_position(&hints, 1, options.x, options.y);
        xcb_icccm_size_hints_set_size(&hints, 1, options.width, options.height);
        xcb_icccm_set_wm_normal_hints(m_c, w, &hints);
        if (options.netWmName) {
            // Format 8 counts bytes, not characters, which is what size() gives: "é" counts as 2.
            // No closing zero is sent.
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, options.netWmName->size(),
                                options.netWmName->data());
        }
        if (options.wmName) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                options.wmName->size(), options.wmName->data());
        }
        // WM_CLASS is two strings, each with a closing zero. The defaults give 7 + 1 + 7 + 1 = 16
        // bytes; std::string keeps the inner zero, where a C string would end after "zintest".
        const std::string wmClass = options.instance + '\0' + options.className + '\0';
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            wmClass.size(), wmClass.data());
        if (options.ownPid) {
            // Format 32 with a count of 1 makes xcb read exactly four bytes, so the pid is put
            // into a 32-bit variable first.
            const std::uint32_t pid = std::uint32_t(getpid());
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &pid);
        }
        if (!options.type.empty()) {
            const xcb_atom_t type = atom(options.type.c_str());
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"),
                                XCB_ATOM_ATOM, 32, 1, &type);
        }
        xcb_map_window(m_c, w);
        xcb_flush(m_c);
        // Being listed and being viewable can come in either order, so both are awaited. This is
        // an EXPECT because an ASSERT cannot be used in a function that returns a value; the id is
        // returned even after a timeout.
        EXPECT_TRUE(waitFor([&] { return isManaged(w) && isViewable(w); }))
            << "the window manager did not show window " << w;
        // Let the server paint the background and the window manager its frame.
        std::this_thread::sleep_for(100ms);
        return w;
    }

    void paint(xcb_window_t w, std::uint32_t rgb) {
        xcb_change_window_attributes(m_c, w, XCB_CW_BACK_PIXEL, &rgb);
        // A new background pixel repaints nothing by itself. Clearing from 0, 0 with width and
        // height 0 covers the whole window and fills it with the new colour.
        xcb_clear_area(m_c, 0, w, 0, 0, 0, 0);
        sync();
    }

    // Gives the root window a plain colour of its own (as `xsetroot -solid` does), or
    // back its default background with none.
    void paintRoot(std::optional<std::uint32_t> rgb) {
        const std::uint32_t value = rgb ? *rgb : std::uint32_t(XCB_BACK_PIXMAP_NONE);
        xcb_change_window_attributes(m_c, m_root, rgb ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP,
                                     &value);
        xcb_clear_area(m_c, 0, m_root, 0, 0, 0, 0);
        sync();
    }

    void close(xcb_window_t w) {
        xcb_destroy_window(m_c, w);
        // Taken off the list so that the destructor does not destroy the same id again.
        m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), w), m_windows.end());
        sync();
    }

    // Asks the window manager to move/resize the client (as a program would).
    void configure(xcb_window_t w, int x, int y, int width, int height) {
        // The order must follow the mask bits: x, y, width, height. A negative coordinate survives
        // the cast, as the server reads the low 16 bits as signed: -5 is sent as 0xFFFFFFFB and
        // read as -5.
        const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y), std::uint32_t(width),
                                        std::uint32_t(height)};
        xcb_configure_window(m_c, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        // Ensures only that the server has the request. The window manager may act on it later, so
        // callers wait for the new geometry.
        sync();
    }

    // ICCCM iconify request; the window manager unmaps the window.
    void iconify(xcb_window_t w) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom("WM_CHANGE_STATE");
        e.data.data32[0] = XCB_ICCCM_WM_STATE_ICONIC;
        // The event goes to the root with both substructure masks, where the window manager
        // listens; e.window names the window that is meant, not the receiver.
        xcb_send_event(m_c, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        sync();
    }

    bool isViewable(xcb_window_t w) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr),
            &std::free);
        // Viewable means that the window and all its ancestors are mapped, so a client inside an
        // unmapped frame counts as hidden. A destroyed window yields no reply and therefore false.
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    bool isManaged(xcb_window_t w) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(m_c,
                                   xcb_get_property(m_c, 0, m_root, atom("_NET_CLIENT_LIST"),
                                                    XCB_ATOM_WINDOW, 0, 4096),
                                   nullptr),
            &std::free);
        if (!r) {
            return false;
        }
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
        // The length is in bytes and an id takes 4, so 12 bytes are 3 windows. If the root lacks
        // the property, the length is 0 and nothing is found.
        const int n = xcb_get_property_value_length(r.get()) / 4;
        return std::find(ids, ids + n, w) != ids + n;
    }

    // The geometry of the window manager's frame around `w` (the child of the root that
    // holds it), border included: what a window recording shows.
    ScreenRect outerFrame(xcb_window_t w) {
        xcb_window_t current = w;
        for (;;) {
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> t(
                xcb_query_tree_reply(m_c, xcb_query_tree(m_c, current), nullptr), &std::free);
            // Stops at the window directly below the root. For a client in one frame, the first
            // pass moves from the client to the frame and the second ends there; a window without
            // a frame is measured itself. A failed query also ends the climb.
            if (!t || t->parent == m_root) {
                break;
            }
            current = t->parent;
        }
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
            xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, current), nullptr), &std::free);
        if (!g) {
            return {};
        }
        // X reports the size without the border but the position at the border's outer corner, so
        // only the size is corrected: 400 wide with a border of 2 gives 404.
        return {double(g->x), double(g->y), double(g->width + 2 * g->border_width),
                double(g->height + 2 * g->border_width)};
    }

    // The client window's own area in root coordinates (inside the frame).
    ScreenRect clientRect(xcb_window_t w) {
        // Only the size is used from this reply, since its x and y are relative to the parent,
        // which is usually the frame. Translating the client's 0, 0 to the root gives the
        // position.
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
            xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> t(
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0),
                                            nullptr),
            &std::free);
        if (!g || !t) {
            return {};
        }
        return {double(t->dst_x), double(t->dst_y), double(g->width), double(g->height)};
    }

    void movePointer(int x, int y) {
        // Detail 0 makes the motion absolute, in root coordinates.
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(x),
                            std::int16_t(y), 0);
        sync();
    }
    // Only queues the event, which lets click() send both halves together; after a lone call,
    // sync() makes sure that the server has handled it.
    void button(int number, bool press) {
        xcb_test_fake_input(m_c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                            std::uint8_t(number), XCB_CURRENT_TIME, m_root, 0, 0, 0);
    }
    // Press and release sent together: the server handles both at once, so the button
    // is held for far less than a sampling tick.
    void click(int number) {
        button(number, true);
        button(number, false);
        sync();
    }

    // A round trip: everything sent before is done by the server.
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_NONE;
    // Windows opened here and not yet closed; the destructor destroys what is left.
    std::vector<xcb_window_t> m_windows;
};

// A RandR monitor without an output, removed again when this goes away.
class TestMonitor {
public:
    TestMonitor(std::string name, int x, int y, int width, int height)
        : m_name(std::move(name)) {
        // Each size is pixels/millimetres: 640 by 480 at 100, 50 becomes "640/100x480/100+100+50".
        // The name goes into the shell command unquoted, so it must be one plain word.
        const std::string cmd = "xrandr --setmonitor " + m_name + " " + std::to_string(width) +
                                "/100x" + std::to_string(height) + "/100+" + std::to_string(x) +
                                "+" + std::to_string(y) + " none";
        m_ok = std::system(cmd.c_str()) == 0;
    }
    ~TestMonitor() { remove(); }
    bool ok() const { return m_ok; }
    void remove() {
        if (m_ok) {
            // Cleared first, so the destructor does nothing after an explicit remove(), and a
            // monitor that was never created is not deleted.
            m_ok = false;
            EXPECT_EQ(std::system(("xrandr --delmonitor " + m_name).c_str()), 0);
        }
    }

private:
    std::string m_name;
    bool m_ok = false;
};

} // namespace zin::test
