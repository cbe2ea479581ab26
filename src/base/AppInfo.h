// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zin {
class Bundle;
}

namespace zin::AppInfo {

// The application's display version: the main bundle's "CFBundleShortVersionString",
// or "" when the key is missing or not a text. Any thread.
std::string version();

// The same for another bundle (tests).
std::string version(const Bundle& bundle);

} // namespace zin::AppInfo
