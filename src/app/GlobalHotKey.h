// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zin {

// One system-wide keyboard shortcut whose action runs on the main thread each time
// the user presses it, whichever application is in front.
//
// Key codes and modifier masks use the classic Mac virtual-key and Carbon numbers, so
// the application's one shortcut reads the same everywhere: key code 15 is R; modifiers
// add up Command 256, Shift 512, Option 2048 and Control 4096 (Control-Option-R is
// 15 / 6144). Key codes of the letters, the digits, Return, Tab, Space and Escape are
// known; any other code gives no registration.
//
// Every registration takes the next identifier of the process (1, 2, ...; never
// reused, also taken by a registration that is then refused). One dispatcher for the
// whole process, set up with the first registration, maps each press to the
// identifier of its registration and calls that registration's action from the main
// event loop, after the press has been read; a press whose registration ended in
// between does nothing.
//
// Threads: construction, destruction and the actions all belong to the main thread.
class GlobalHotKey {
public:
    using Action = std::function<void()>;

    // The four bytes "ZIN!" read as a big-endian number: the signature half of every
    // registration's identity, kept next to `id`.
    static constexpr std::uint32_t signature = (std::uint32_t('Z') << 24) |
                                               (std::uint32_t('I') << 16) |
                                               (std::uint32_t('N') << 8) | std::uint32_t('!');

    enum Modifiers : std::uint32_t {
        cmdKey = 256,
        shiftKey = 512,
        optionKey = 2048,
        controlKey = 4096,
    };

    // Registers the shortcut. None when it cannot be had: the display cannot be opened,
    // the key code is unknown or has no key on this keyboard, another application (or
    // another registration of this process) holds the combination, or `modifiers`
    // holds bits other than the four above. `action` is kept until the registration
    // ends.
    //
    // Where the desktop binds the keys after it has answered (the GlobalShortcuts
    // portal), the registration stands until then and `onUnbound` runs, from the main
    // event loop, if the desktop binds it to no key after all: its presses never come.
    // Never where the answer comes at once (X11).
    static std::unique_ptr<GlobalHotKey> make(std::uint32_t keyCode, std::uint32_t modifiers,
                                              Action action, Action onUnbound = {});

    // Ends the registration: the shortcut is released and its action removed.
    ~GlobalHotKey();

    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    std::uint32_t id() const { return m_id; }

    // The identifier the next registration will take.
    static std::uint32_t nextID();

    // Schedules the action registered under `id` on the main event loop; when it runs
    // and no registration has that identifier (any more), nothing happens. This is the
    // path of every press.
    static void dispatch(std::uint32_t id);

private:
    GlobalHotKey(std::uint32_t id, std::uint32_t keysym, std::uint16_t grabModifiers);

    std::uint32_t m_id;
    std::uint32_t m_keysym;
    std::uint16_t m_grabModifiers;
};

} // namespace zin
