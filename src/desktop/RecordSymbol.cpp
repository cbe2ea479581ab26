// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/RecordSymbol.h"

#include <QPainter>
#include <QPen>

namespace zin {

// Draws everything in fractions of `side`, so the ring and the dot keep their proportions at each
// size.
QPixmap recordSymbol(int side, const QColor& ink) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = side / 14.0;
    painter.setPen(QPen(ink, line));
    painter.setBrush(Qt::NoBrush);
    // At side 28 the line is 2, and the stroke, centred on this outline, covers 1 to 3 from the
    // edge.
    painter.drawEllipse(QRectF(line, line, side - 2 * line, side - 2 * line));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    const qreal dot = side * 0.5;
    painter.drawEllipse(QRectF((side - dot) / 2, (side - dot) / 2, dot, dot));
    return pixmap;
}

} // namespace zin
