// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>

namespace zin {

// The "update available" symbol: a filled blue circle holding a white arrow
// pointing down, drawn at any size (main thread; needs a QGuiApplication).
QIcon updateAvailableIcon();

} // namespace zin
