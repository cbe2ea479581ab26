// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/ButtonMonitor.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

namespace zin {

// Whether the left button can be read from the kernel's input devices, and if not, why.
enum class EvdevAccess {
    available,    // at least one pointer with a left button is open
    noDevices,    // no pointer with a left button among the devices (or no devices)
    notPermitted, // none usable was opened, and some devices refused this user (EACCES,
                  // EPERM): the user is not in the `input` group and has no ACL on them
};

// The left button of a set of input devices, read from their event streams
// (struct input_event records). Only EV_KEY BTN_LEFT counts: 1 is a press, 0 a release,
// 2 (autorepeat) and every other event are skipped and never kept. `down` is "any
// device holds the button now, or a press came since the previous read", so a click
// shorter than the reading interval is still seen once.
//
// A device whose read ends (end of file, ENODEV or any other error) is closed and
// dropped, and a button it held counts as released; the others go on. A record split
// across two reads (possible on a pipe, never on a real device) is put back together.
// After the kernel reports lost events (SYN_DROPPED), the button's state is asked of the
// device itself (EVIOCGKEY; up when it cannot say).
//
// Reads never block: each readDown takes what the devices have queued. Use from one
// thread at a time.
class EvdevButtonReader final : public ButtonMonitor {
public:
    // Takes `fds` over (closed with the reader, or when their device goes away) and
    // makes them non-blocking. A button already held on a device counts from the start.
    explicit EvdevButtonReader(std::vector<int> fds);
    ~EvdevButtonReader() override;

    EvdevButtonReader(const EvdevButtonReader&) = delete;
    EvdevButtonReader& operator=(const EvdevButtonReader&) = delete;

    bool readDown() override;
    // The devices still read (those that went away are no longer counted).
    std::size_t deviceCount() const;

private:
    struct Device;

    // Reads everything `device` has queued; false when it went away.
    bool drain(Device& device);
    void take(Device& device, const unsigned char* record);

    std::vector<Device> m_devices;
    bool m_pressed = false; // a press since the previous readDown
};

// Opens every pointer with a left button among `folder`/event* (read-only, non-blocking):
// devices that report EV_KEY with BTN_LEFT and a pointer axis (EV_REL or EV_ABS);
// keyboards and everything else are closed again at once, and where the kernel allows it
// the opened ones are told to send nothing but the left button. Returns none when no
// such device could be opened; `why` (when given) says which case it was. Any thread;
// never throws.
std::unique_ptr<EvdevButtonReader>
openPointerButtonDevices(EvdevAccess* why = nullptr,
                         const std::filesystem::path& folder = "/dev/input");

} // namespace zin
