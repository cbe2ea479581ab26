// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/x11/X11PointerMonitor.h"

#include <xcb/xinput.h>

namespace zin {

X11PointerMonitor::X11PointerMonitor()
    : m_x(X11Connection::open()) {
    if (!m_x->extensions().xinput2) {
        return;
    }
    // The request is given only the address of the head and finds the mask words directly behind
    // it, so bits must follow head, and mask_len counts these 32-bit words.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
    xcb_input_xi_select_events(m_x->get(), m_x->root(), 1, &mask.head);
    // A MappingNotify would tell about a later change of the mapping; it is read once, as
    // mappings change only in settings dialogs.
    readPointerMapping();
}

void X11PointerMonitor::readPointerMapping() {
    xcb_connection_t* c = m_x->get();
    XcbReply<xcb_get_pointer_mapping_reply_t> r(
        xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr));
    if (r) {
        const std::uint8_t* map = xcb_get_pointer_mapping_map(r.get());
        m_buttonMap.assign(map, map + xcb_get_pointer_mapping_map_length(r.get()));
    }
}

bool X11PointerMonitor::drainPresses() {
    bool pressed = false;
    const std::uint8_t opcode = m_x->extensions().xinputOpcode;
    // Runs until the queue is empty even after a match, so no old press leaks into the next read.
    while (XcbEvent e{xcb_poll_for_queued_event(m_x->get())}) {
        if ((e->response_type & 0x7f) != XCB_GE_GENERIC) {
            continue;
        }
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(e.get());
        if (ge->extension != opcode || ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS) {
            continue;
        }
        const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(e.get());
        std::uint32_t logical = press->detail;
        // With a left-handed map of 3, 2, 1, physical button 3 reads entry 2 and becomes logical
        // 1, the primary one. A number outside the map, or an empty map, leaves the button as it
        // is.
        if (press->detail >= 1 && press->detail <= m_buttonMap.size()) {
            logical = m_buttonMap[press->detail - 1];
        }
        pressed = pressed || logical == 1;
    }
    return pressed;
}

std::optional<PointerState> X11PointerMonitor::read() {
    xcb_connection_t* c = m_x->get();
    XcbReply<xcb_query_pointer_reply_t> p(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, m_x->root()), nullptr));
    // The server sends events in order with replies, so every press that happened
    // before this query is queued by now.
    const bool pressedSinceLastRead = drainPresses();
    if (!p || !p->same_screen) {
        return std::nullopt;
    }
    PointerState s;
    s.x = p->root_x;
    s.y = p->root_y;
    s.down = (p->mask & XCB_BUTTON_MASK_1) != 0 || pressedSinceLastRead;
    return s;
}

} // namespace zin
