// SPDX-License-Identifier: GPL-3.0-or-later
// The strings-table parser (.lproj/Localizable.strings): any bytes parse to a table or
// to none, and every entry it gives is valid UTF-8.
#include "FuzzTarget.h"

#include "i18n/StringsFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto table = zin::StringsFile::parse(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!table) {
        return 0;
    }
    for (const auto& [key, value] : *table) {
        if (!QByteArrayView(key).isValidUtf8() || !QByteArrayView(value).isValidUtf8()) {
            std::abort();
        }
    }
    return 0;
}
