// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <initializer_list>

struct org_kde_kwin_fake_input;
struct wl_display;
struct wl_registry;

namespace zin::test {

// Pointer and keyboard input for KWin, through its fake-input protocol
// (org_kde_kwin_fake_input), as if a device had sent it: KWin's own global shortcuts
// see these keys. KWin offers the protocol only to clients it trusts, or to every client
// when it runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 (scripts/kde-desktop.sh does).
class KWinInput {
public:
    // Connects to the compositor of WAYLAND_DISPLAY. Throws std::runtime_error when there
    // is none or it offers no fake input.
    KWinInput();
    ~KWinInput();
    KWinInput(const KWinInput&) = delete;
    KWinInput& operator=(const KWinInput&) = delete;

    // Absolute, in the desktop's coordinates.
    void moveTo(double x, double y);
    // Presses the keys in order, then releases them in the reverse order
    // (linux/input-event-codes.h numbers: KEY_LEFTCTRL 29, KEY_LEFTALT 56, KEY_R 19).
    void chord(std::initializer_list<int> keys);

private:
    // Sends what is queued and waits until the compositor has handled it.
    void sync();

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    org_kde_kwin_fake_input* m_input = nullptr;
};

} // namespace zin::test
