// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/portal/PipeWireConnection.h"

#include "capture/source/CaptureError.h"

#include <fcntl.h>

#include <exception>
#include <mutex>

namespace zin {

namespace {

// Connects to a PipeWire remote through a file descriptor and runs it on a thread loop of its own.
// The constructor builds loop, context, core and registry in that order, then lets the caller's
// setUp add to them under the loop's lock. close() takes them down again, for the destructor and
// for a constructor that fails halfway.
void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

PipeWireConnection::PipeWireConnection(int remoteFd, const char* threadName,
                                       const std::function<void(PipeWireConnection&)>& setUp) {
    initPipeWire();
    m_threadLoop = pw_thread_loop_new(threadName, nullptr);
    if (m_threadLoop == nullptr) {
        throw CaptureError(CaptureErrorCode::failedToStart, "PipeWire could not start a thread.");
    }
    m_context = pw_context_new(loop(), nullptr, 0);
    if (m_context == nullptr || pw_thread_loop_start(m_threadLoop) < 0) {
        // A constructor that throws gets no destructor call, so what exists so far is released by
        // hand.
        close();
        throw CaptureError(CaptureErrorCode::failedToStart, "PipeWire could not start.");
    }
    // Kept until the lock is released, because close() takes the lock itself and stops the thread.
    std::exception_ptr failure;
    {
        const Lock lock(*this);
        // The core owns the duplicate from here on, also when connecting fails.
        const int fd = ::fcntl(remoteFd, F_DUPFD_CLOEXEC, 3);
        m_core = fd >= 0 ? pw_context_connect_fd(m_context, fd, nullptr, 0) : nullptr;
        if (m_core == nullptr) {
            failure = std::make_exception_ptr(
                CaptureError(CaptureErrorCode::failedToStart,
                             "Could not connect to the screen cast's PipeWire remote."));
        } else {
            m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
            try {
                setUp(*this);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        close();
        std::rethrow_exception(failure);
    }
}

PipeWireConnection::~PipeWireConnection() {
    close();
}

void PipeWireConnection::close() {
    // A null loop marks a closed connection, which makes a second call harmless.
    if (m_threadLoop == nullptr) {
        return;
    }
    {
        const Lock lock(*this);
        // The registry is a proxy of the core, so it has to go before the core does.
        if (m_registry != nullptr) {
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
            m_registry = nullptr;
        }
        if (m_core != nullptr) {
            pw_core_disconnect(m_core);
            m_core = nullptr;
        }
    }
    // Waits for the loop's thread to end, so it must run without the lock; after it nothing
    // dispatches on the context.
    pw_thread_loop_stop(m_threadLoop);
    if (m_context != nullptr) {
        pw_context_destroy(m_context);
        m_context = nullptr;
    }
    pw_thread_loop_destroy(m_threadLoop);
    m_threadLoop = nullptr;
}

} // namespace zin
