// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace zin {

// Appends the UTF-8 form of one code point. Surrogates and values past U+10FFFF
// (which no UTF-8 text may hold) are written as U+FFFD.
void appendUtf8(std::string& out, std::uint64_t codePoint);

} // namespace zin
