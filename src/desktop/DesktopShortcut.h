// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zin::DesktopShortcut {

// GNOME's custom keyboard shortcuts (Settings > Keyboard > Custom Shortcuts), where a
// Wayland desktop lets the app bind no key of its own: the list of paths in
// org.gnome.settings-daemon.plugins.media-keys `custom-keybindings`, each a relocatable
// org.gnome.settings-daemon.plugins.media-keys.custom-keybinding with `name`, `command`
// and `binding`. Read and written through the `gsettings` tool, so the settings go
// wherever the session keeps them (dconf, or GSETTINGS_BACKEND's choice), and no value
// of ours reaches a shell: each value is passed as one argument in GVariant text form.
//
// Every call runs `gsettings` and waits for it (a few tens of milliseconds): not on the
// UI thread. None of them throws.

struct Binding {
    std::string path; // the settings path, "/org/gnome/…/custom-keybindings/customN/"
    std::string name;
    std::string command;
    std::string binding; // GTK's accelerator form, e.g. "<Control><Alt>r"
    bool operator==(const Binding&) const = default;
};

// The accelerator the app offers: Control-Alt-R.
inline constexpr const char* hotKeyBinding = "<Control><Alt>r";

// True when the desktop is GNOME (XDG_CURRENT_DESKTOP names it) and its custom-shortcut
// settings are installed.
bool available();

// The custom shortcuts as they stand; empty when none or unreadable.
std::vector<Binding> customBindings();

// True when one of them starts a recording through us: its command runs a program
// named `zinplio` with --toggle-recording.
bool togglesRecording(const Binding& binding);

// The command a shortcut runs for the running program: "<program> --toggle-recording",
// the program by the path the installed command has on PATH when that is this binary,
// else by its own path, quoted for the shell-like splitting GNOME does.
std::string toggleCommand();

// Adds a custom shortcut at the first free customN path and appends it to the list,
// keeping every other one. None on success, else what went wrong, in words for the user.
std::optional<std::string> add(const std::string& name, const std::string& command,
                               const std::string& binding);

// GVariant text of a string, and back: single quotes, with backslash and the quote
// escaped. parseString takes either quote and the escapes `gsettings get` prints; none
// when `text` is no string literal.
std::string quoteString(const std::string& text);
std::optional<std::string> parseString(const std::string& text);

} // namespace zin::DesktopShortcut
