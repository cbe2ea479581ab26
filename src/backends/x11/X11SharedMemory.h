// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backends/x11/X11Connection.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zin {

// A System V shared-memory segment mapped here and attached to the X server (MIT-SHM),
// for grabs the server writes straight into. Marked for removal as soon as both sides
// hold it, so it goes away with its last attachment even if this process or the server
// dies. The connection must outlive the segment. Not thread-safe; used on the thread that
// grabs.
class X11SharedMemory {
public:
    // A segment of at least `bytes` (whole pages). None when the system has no segment to
    // give or the server cannot attach it (a server on another machine); `why` then says
    // which, for the log.
    static std::unique_ptr<X11SharedMemory> attach(X11Connection& x, std::size_t bytes,
                                                   std::string* why = nullptr);
    // The server's attachment ends (sent at once); the mapping stays while memory() is
    // still shared by someone.
    ~X11SharedMemory();
    X11SharedMemory(const X11SharedMemory&) = delete;
    X11SharedMemory& operator=(const X11SharedMemory&) = delete;

    std::uint32_t segment() const { return m_segment; } // the server's name for it
    std::uint8_t* address() const { return m_memory.get(); }
    std::size_t size() const { return m_size; }
    // The mapping, to share with what keeps pictures in it (a frame pool's arena).
    const std::shared_ptr<std::uint8_t>& memory() const { return m_memory; }

private:
    X11SharedMemory(X11Connection& x, std::shared_ptr<std::uint8_t> memory, std::size_t size,
                    std::uint32_t segment);

    X11Connection& m_x;
    std::shared_ptr<std::uint8_t> m_memory;
    std::size_t m_size = 0;
    std::uint32_t m_segment = 0;
};

} // namespace zin
