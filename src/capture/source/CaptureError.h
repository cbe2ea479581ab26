// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace zin {

// What went wrong in the screen-capture service.
enum class CaptureErrorCode {
    // The user refused screen capture. The application recognises this code to show its
    // screen-capture permission alert instead of a generic one. X11 never refuses; a
    // portal-based backend reports refusals with it.
    userDeclined = -3801,
    // The display server cannot be reached, or lacks an extension the service needs.
    noDisplayConnection = 1,
    // A filter, configuration or output the stream cannot honour.
    invalidParameter = 2,
    // The display or window to capture does not exist (any more).
    noCaptureSource = 3,
    // The connection to the display server broke while a stream ran.
    connectionInterrupted = 4,
    // The display server refused a request the stream needs (grab, shared memory).
    failedToStart = 5,
    // startCapture on a stream that is already capturing.
    alreadyCapturing = 6,
    // This desktop session offers no way to capture that this build knows (the null
    // backend); the description says so in the interface language.
    unsupportedSession = 7,
    // The user closed the desktop's own chooser (the screen-sharing dialog) without
    // choosing anything: not a failure, the start is simply abandoned.
    chooserCancelled = 8,
    // The desktop ended the screen cast itself: its own "stop sharing" control, or its
    // side of the cast going away. Where the desktop owns the cast this is how the user
    // stops from outside the app, so what was recorded is a whole recording.
    endedByDesktop = 9,
};

// A failure of the screen-capture service. Passed on unchanged by its callers, so
// what() is what the user reads: for what the user does and meets (the recorded window
// closed, an unsupported session) a text in the interface language, looked up with L by
// the backend; for other platform failures a plain English description.
class CaptureError : public std::runtime_error {
public:
    CaptureError(CaptureErrorCode code, const std::string& description);

    CaptureErrorCode code() const noexcept { return m_code; }

private:
    CaptureErrorCode m_code;
};

} // namespace zin
