// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>

namespace zin {

// Microphone access was refused (denied, restricted, or refused when asked). The
// recorder throws it before anything else is prepared; the application recognises
// the type to show its microphone-permission alert. what() is the localized
// explanation, looked up in the interface language when the error is made.
class MicrophoneAccessError : public std::exception {
public:
    MicrophoneAccessError();

    const char* what() const noexcept override { return m_description.c_str(); }

private:
    std::string m_description;
};

} // namespace zin
