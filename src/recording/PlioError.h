#pragma once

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

} // namespace zin
