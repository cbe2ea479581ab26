// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/CaptureError.h"

namespace zin {

// Pairs the code callers can branch on with the text what() returns.
CaptureError::CaptureError(CaptureErrorCode code, const std::string& description)
    : std::runtime_error(description)
    , m_code(code) {}

} // namespace zin
