// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/JsonFile.h"

#include "base/RegularFile.h"

#include <new>
#include <string>
#include <system_error>

namespace zin {

// Reads a whole file into a simdjson buffer and turns what readRegularFile reports into
// exceptions. The size limit gets its own type, which carries the limit; the other failures become
// a filesystem_error holding the path and the errno.
FileTooLargeError::FileTooLargeError(std::uint64_t limitBytes)
    : std::runtime_error("larger than " + std::to_string(limitBytes) + " bytes")
    , m_limitBytes(limitBytes) {}

JsonFileBytes readJsonFile(const std::filesystem::path& file, std::uint64_t maxBytes) {
    JsonFileBytes bytes;
    const RegularFileRead read = readRegularFile(file, maxBytes, [&](std::size_t size) {
        bytes.buffer = simdjson::padded_string(size);
        // simdjson signals a failed allocation with a null pointer instead of throwing, so it is
        // turned into bad_alloc before any byte is written there.
        if (bytes.buffer.data() == nullptr) {
            throw std::bad_alloc();
        }
        return bytes.buffer.data();
    });
    if (!read.error) {
        bytes.size = read.size;
        return bytes;
    }
    const auto failRead = [&](const char* what) {
        throw std::filesystem::filesystem_error(
            what, file, std::error_code(read.error->error, std::generic_category()));
    };
    switch (read.error->kind) {
    case RegularFileError::Kind::cannotOpen:
        failRead("cannot open file");
        break;
    case RegularFileError::Kind::notRegular:
        failRead("not a regular file");
        break;
    case RegularFileError::Kind::tooLarge:
        throw FileTooLargeError(maxBytes);
    case RegularFileError::Kind::folder:
    case RegularFileError::Kind::readFailed:
        failRead("cannot read file");
        break;
    }
    // Reached only for a kind the switch doesn't list. failRead throws, so the return after it
    // never runs.
    failRead("cannot read file");
    return bytes;
}

} // namespace zin
