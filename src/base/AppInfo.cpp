// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/AppInfo.h"

#include "base/Bundle.h"

namespace zin::AppInfo {

// Looks the version text up in a bundle's dictionary; the overload without arguments uses the main
// bundle.
std::string version(const Bundle& bundle) {
    return bundle.infoString("CFBundleShortVersionString").value_or(std::string());
}

std::string version() {
    return version(Bundle::main());
}

} // namespace zin::AppInfo
