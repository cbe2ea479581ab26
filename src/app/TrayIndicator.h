// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace zin::TrayIndicator {

// The size drawn for when the tray does not tell its own: square, and large enough that
// a host scaling it down keeps the strokes smooth.
constexpr QSize fallbackSize{64, 64};

// The tray shows a picture, not text: `title` (" 3 ", "● 0:59") drawn in `ink` on a
// transparent image of exactly `size` pixels, as large as the image allows. The title
// is trimmed; where two lines give larger glyphs (a long title in a square or narrow
// icon), it breaks at its first space, or puts the minutes of "● m:ss" over the
// seconds and leaves the mark out. The glyphs keep their proportions and a one-pixel margin,
// so nothing is clipped. An empty title or size gives a transparent image (null for
// an empty size).
QImage draw(const QString& title, QSize size, const QColor& ink);

} // namespace zin::TrayIndicator
