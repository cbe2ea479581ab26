// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zin {

// Hash that lets a map keyed by std::string be searched with a std::string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// A translation table: UTF-8 key → UTF-8 text.
using StringsTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Reader of the "strings" text format of Localizable.strings files:
//
//     /* comment */  // comment
//     "key" = "value";
//     key_2 = value-2;      (unquoted: letters, digits and _ $ + / : . -)
//     "key";                (the value is the key)
//
// optionally wrapped in { }. Quoted strings take "..." or '...' with the escapes
// \" \' \\ \n \t \r \a \b \f \v, \Uxxxx (UTF-16 code unit, surrogate pairs joined) and
// \ooo (octal); any other escaped character stands for itself. Input is UTF-8
// (optionally with BOM) or UTF-16 with a BOM. A later duplicate key replaces the
// earlier one.
namespace StringsFile {

// The table, or none when the bytes are not a well-formed strings file (a syntax error
// anywhere, invalid UTF-8, an unterminated comment or string).
std::optional<StringsTable> parse(QByteArrayView bytes);

} // namespace StringsFile

} // namespace zin
