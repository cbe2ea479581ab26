// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the fuzz targets share. Each target is one .cpp file defining
// LLVMFuzzerTestOneInput; the fuzz tree (ZIN_FUZZ, clang) links it with libFuzzer, the
// test tree links it with ReplayMain.cpp, which runs it over the target's stored corpus.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace zin::fuzz {

// A folder of this process's own under the temporary folder, for targets whose entry
// point reads a file; removed when the process ends normally.
inline const std::filesystem::path& scratchFolder() {
    struct Scratch {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("zin-fuzz-" + std::to_string(::getpid()));
        Scratch() {
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        ~Scratch() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Scratch scratch;
    return scratch.path;
}

inline void writeFile(const std::filesystem::path& file, const std::uint8_t* data,
                      std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace zin::fuzz
