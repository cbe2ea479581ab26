// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zin {

// System-wide key combinations: the display server hands every press of a grabbed
// combination to this process, whichever window has the focus.
//
// Threads: create, grab, ungrab and the press handler all belong to the main thread
// (the grabber reads its events through the main thread's event loop).
class KeyGrabber {
public:
    // Modifier masks of the display server's key events (X core protocol values).
    enum Modifier : std::uint16_t {
        shift = 1 << 0,
        control = 1 << 2,
        mod1 = 1 << 3, // Alt / Option
        mod4 = 1 << 6, // Super / Command
    };

    // Called on the main thread for each press of a grabbed combination, with the
    // keysym and the modifiers it was grabbed with (lock keys already removed).
    using PressHandler = std::function<void(std::uint32_t keysym, std::uint16_t modifiers)>;

    virtual ~KeyGrabber() = default;

    // Grabs `keysym` with exactly `modifiers` (a sum of Modifier), also with Caps Lock
    // and Num Lock on. False when the keysym has no key on this keyboard, or another
    // client already holds the combination (nothing stays grabbed then).
    virtual bool grab(std::uint32_t keysym, std::uint16_t modifiers) = 0;
    // Releases a combination grabbed with grab(); unknown combinations are ignored.
    virtual void ungrab(std::uint32_t keysym, std::uint16_t modifiers) = 0;

    // Called on the main thread when a combination that grab() took turns out to be bound
    // to no key after all, with the keysym and modifiers it was grabbed with: a grabber
    // whose desktop answers later (the GlobalShortcuts portal) learns only then. Grabbers
    // that know at grab() (X11) never call it. Set it before the first grab.
    using UnboundHandler = std::function<void(std::uint32_t keysym, std::uint16_t modifiers)>;
    virtual void setUnboundHandler(UnboundHandler onUnbound) { (void)onUnbound; }

    // The grabber of this desktop, on a display connection of its own, or none when
    // the display cannot be opened. Main thread; `onPress` is kept for its life.
    static std::unique_ptr<KeyGrabber> create(PressHandler onPress);
};

} // namespace zin
