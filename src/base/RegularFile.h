// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace zin {

// Why a file of ours could not be read whole.
struct RegularFileError {
    enum class Kind {
        cannotOpen, // missing, no permission, a dangling link...
        folder,
        notRegular, // a device, FIFO, socket...: never read from
        tooLarge,
        readFailed,
    };
    Kind kind;
    int error = 0; // the errno, where there is one
};

// What readRegularFile read: the byte count, or why nothing was read.
struct RegularFileRead {
    std::size_t size = 0; // less than the file's size when it shrank meanwhile
    std::optional<RegularFileError> error;
};

// Reads `file` whole, the way every file of ours (settings, a recording's JSON) is
// read: the open never waits, so a FIFO in the file's place cannot hang the reader;
// only a regular file is read (its type taken from the open descriptor, after links),
// and one larger than `maxBytes` is refused before anything is allocated. `buffer` is
// called once, with the file's size, and returns where its bytes go (room for at least
// that many). Throws only what `buffer` throws. Any thread.
RegularFileRead readRegularFile(const std::filesystem::path& file, std::uint64_t maxBytes,
                                const std::function<char*(std::size_t size)>& buffer);

} // namespace zin
