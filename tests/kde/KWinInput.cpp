// SPDX-License-Identifier: GPL-3.0-or-later
#include "kde/KWinInput.h"

#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zin::test {

namespace {

// Runs for each global the compositor announces; `data` is the address of the caller's input
// pointer. Only the first match is bound, at no more than version 4: an offer of 3 binds 3, an
// offer of 5 binds 4. Asking for more than is offered would be a protocol error.
void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto** input = static_cast<org_kde_kwin_fake_input**>(data);
    if (*input == nullptr && std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        *input = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
            registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
    }
}

// Does nothing, but must exist: libwayland aborts on an event whose handler is null.
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

} // namespace

KWinInput::KWinInput() {
    m_display = wl_display_connect(nullptr);
    if (m_display == nullptr) {
        throw std::runtime_error("no Wayland compositor to send input to");
    }
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &kRegistryListener, &m_input);
    // The globals arrive as events. After this round trip onGlobal has seen those present, so a
    // null `m_input` means the protocol is not offered.
    wl_display_roundtrip(m_display);
    if (m_input == nullptr) {
        // The destructor does not run when a constructor throws, so both objects are released by
        // hand.
        wl_registry_destroy(m_registry);
        wl_display_disconnect(m_display);
        throw std::runtime_error("KWin offers no fake input to this client");
    }
    org_kde_kwin_fake_input_authenticate(m_input, "ZinPlio tests", "presses keys in tests");
    sync();
}

KWinInput::~KWinInput() {
    org_kde_kwin_fake_input_destroy(m_input);
    wl_registry_destroy(m_registry);
    wl_display_roundtrip(m_display);
    wl_display_disconnect(m_display);
}

void KWinInput::sync() {
    wl_display_roundtrip(m_display);
}

void KWinInput::moveTo(double x, double y) {
    // Wayland's fixed-point numbers have 8 fractional bits: 100.5 is sent as 25728.
    org_kde_kwin_fake_input_pointer_motion_absolute(m_input, wl_fixed_from_double(x),
                                                    wl_fixed_from_double(y));
    sync();
}

void KWinInput::chord(std::initializer_list<int> keys) {
    using namespace std::chrono_literals;
    const std::vector<int> order(keys);
    for (const int key : order) {
        // Each key is handled by the compositor before the 20 ms pause begins, so three keys make
        // six separate events over at least 120 ms.
        org_kde_kwin_fake_input_keyboard_key(m_input, std::uint32_t(key),
                                             WL_KEYBOARD_KEY_STATE_PRESSED);
        sync();
        std::this_thread::sleep_for(20ms);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        org_kde_kwin_fake_input_keyboard_key(m_input, std::uint32_t(*it),
                                             WL_KEYBOARD_KEY_STATE_RELEASED);
        sync();
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace zin::test
