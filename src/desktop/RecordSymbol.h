// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPixmap>

namespace zin {

// The product's record symbol: a ring with a dot in its middle, `side` pixels square, in
// `ink`, on transparent. The tray shows it while idle; the editor's empty state shows it
// large. Needs a QGuiApplication.
QPixmap recordSymbol(int side, const QColor& ink);

} // namespace zin
