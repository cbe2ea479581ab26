// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace zin {

// The one user-facing error: its message was looked up in the interface language
// when the error was made (`L`), and what() is exactly that message.
class PlioError : public std::runtime_error {
public:
    explicit PlioError(const std::string& message)
        : std::runtime_error(message) {}

    std::string message() const { return what(); }
};

// What to show the user for `error`: a file that cannot be read or written for want of
// permission, memory or disk space, and a track in a format no decoder of this build
// reads, are said in plain words with the file's name, in the interface language ("Cannot
// read “/path/video.mov”: permission denied."); std::bad_alloc says memory ran out; every
// other error's what() is shown unchanged (a PlioError's is its message already).
std::string userMessage(const std::exception& error);
// The same for an exception_ptr; `fallback` for one that is no std::exception or has an
// empty text.
std::string userMessage(const std::exception_ptr& error, const std::string& fallback);

} // namespace zin
