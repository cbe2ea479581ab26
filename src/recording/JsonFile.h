// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace zin {

// A file of a recording folder is larger than its reader allows.
class FileTooLargeError : public std::runtime_error {
public:
    explicit FileTooLargeError(std::uint64_t limitBytes);
    std::uint64_t limitBytes() const { return m_limitBytes; }

private:
    std::uint64_t m_limitBytes;
};

// The bytes of a file read whole, followed by simdjson's padding.
struct JsonFileBytes {
    simdjson::padded_string buffer;
    std::size_t size = 0; // bytes read: less than the buffer when the file shrank meanwhile
};

// Reads `file` whole for a simdjson parse, the way every JSON file of a recording folder
// is read. Only a regular file is read: the open does not block, so a FIFO in its place
// cannot hang the reader, and a folder or a device is refused before anything is read.
// A file larger than `maxBytes` is refused before its size is allocated.
// Throws std::filesystem::filesystem_error ("cannot open file" with the open's errno,
// "cannot read file" with EISDIR for a folder, "not a regular file" with EINVAL),
// FileTooLargeError, std::bad_alloc. Any thread.
JsonFileBytes readJsonFile(const std::filesystem::path& file, std::uint64_t maxBytes);

} // namespace zin
