// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/x11/X11SharedMemory.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zin {

// Creates a System V segment, maps it here, then has the X server attach it. A failure at any step
// undoes the earlier ones and returns null, with the reason in `why` if given. The resulting
// object holds the server's attachment until its destructor, while the mapping is
// reference-counted separately.
std::unique_ptr<X11SharedMemory> X11SharedMemory::attach(X11Connection& x, std::size_t bytes,
                                                         std::string* why) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192, and 4096 stay 4096.
    const std::size_t size = (bytes + page - 1) / page * page;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        if (why != nullptr) {
            *why = std::string("no shared memory segment: ") + std::strerror(errno);
        }
        return nullptr;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        if (why != nullptr) {
            *why = std::string("the segment cannot be mapped: ") + std::strerror(errno);
        }
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    std::shared_ptr<std::uint8_t> memory(static_cast<std::uint8_t*>(address),
                                         [](std::uint8_t* p) { shmdt(p); });
    xcb_connection_t* c = x.get();
    const std::uint32_t segment = xcb_generate_id(c);
    const XcbError error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment, std::uint32_t(id), 0)));
    // The checked request has waited for the server's answer, so the removal mark cannot come
    // before its attach. After a refusal, releasing `memory` drops the last attachment.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        if (why != nullptr) {
            *why = "the X server cannot attach the segment";
        }
        return nullptr;
    }
    return std::unique_ptr<X11SharedMemory>(
        new X11SharedMemory(x, std::move(memory), size, segment));
}

X11SharedMemory::X11SharedMemory(X11Connection& x, std::shared_ptr<std::uint8_t> memory,
                                 std::size_t size, std::uint32_t segment)
    : m_x(x)
    , m_memory(std::move(memory))
    , m_size(size)
    , m_segment(segment) {}

X11SharedMemory::~X11SharedMemory() {
    xcb_shm_detach(m_x.get(), m_segment);
    // XCB buffers requests, so without the flush the detach could wait for later traffic.
    xcb_flush(m_x.get());
}

} // namespace zin
