// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Installs one screen backend for the length of a test and puts the one installed before
// back afterwards, so a test can drive a particular backend whatever the session chose.

#include "capture/source/ScreenCaptureBackend.h"

namespace zin::test {

class ScopedBackend {
public:
    // `backend` must live until the process ends (ScreenCaptureBackend::install).
    explicit ScopedBackend(ScreenCaptureBackend& backend)
        : m_previous(ScreenCaptureBackend::shared()) {
        ScreenCaptureBackend::install(backend);
    }
    ~ScopedBackend() { ScreenCaptureBackend::install(m_previous); }

    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    ScreenCaptureBackend& m_previous;
};

} // namespace zin::test
