// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pipewire/pipewire.h>

#include <functional>

namespace zin {

// A connection to a screen cast's PipeWire remote (the fd the portal opened), with a
// PipeWire thread of its own: the thread loop, a context, the core connected on a
// duplicate of the fd, and the core's registry. The stream and the size probe each
// open one.
//
// What its users make on it (listeners on the core and the registry, streams, timers,
// proxies) is theirs: they remove and destroy it with the loop locked (Lock) before the
// connection goes. Destroying the connection disconnects the core and stops the thread.
// Any thread, except that nothing may be destroyed from the PipeWire thread itself.
class PipeWireConnection {
public:
    // Starts the thread and connects. `setUp` runs with the loop locked, once the core
    // and the registry exist and before any of their events is dispatched: the place to
    // add listeners and make what the user needs. Throws CaptureError (failedToStart)
    // when the thread, the context or the connection cannot be made; `setUp`'s own
    // exceptions are passed on. Either way nothing is left running.
    PipeWireConnection(int remoteFd, const char* threadName,
                       const std::function<void(PipeWireConnection&)>& setUp);
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    pw_thread_loop* threadLoop() const { return m_threadLoop; }
    pw_loop* loop() const { return pw_thread_loop_get_loop(m_threadLoop); }
    pw_core* core() const { return m_core; }
    pw_registry* registry() const { return m_registry; } // null when it could not be had

    // The loop locked for the scope (not from the PipeWire thread).
    class Lock {
    public:
        explicit Lock(const PipeWireConnection& connection)
            : m_loop(connection.m_threadLoop) {
            pw_thread_loop_lock(m_loop);
        }
        ~Lock() { pw_thread_loop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* const m_loop;
    };

private:
    void close();

    pw_thread_loop* m_threadLoop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_registry* m_registry = nullptr;
};

} // namespace zin
