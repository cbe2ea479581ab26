// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayIndicator.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <vector>

namespace zin::TrayIndicator {

namespace {

// Drawn at a large size and scaled as a path: the inked outline is known exactly, so
// the fit does not depend on a font's ascent and descent, which leave much of a small
// icon empty.
constexpr qreal designSize = 100;
constexpr qreal lineGap = 0.18; // of the taller line's inked height

// The lines stacked and each centred horizontally, in design units.
QPainterPath layout(const std::vector<QString>& lines, const QFont& font) {
    std::vector<QPainterPath> paths;
    qreal width = 0;
    qreal tallest = 0;
    for (const QString& line : lines) {
        QPainterPath path;
        path.addText(0, 0, font, line);
        const QRectF ink = path.boundingRect();
        path.translate(-ink.left(), -ink.top());
        width = std::max(width, ink.width());
        tallest = std::max(tallest, ink.height());
        paths.push_back(path);
    }
    QPainterPath block;
    qreal y = 0;
    for (QPainterPath& path : paths) {
        const QRectF ink = path.boundingRect();
        path.translate((width - ink.width()) / 2, y);
        block.addPath(path);
        y += ink.height() + tallest * lineGap;
    }
    return block;
}

} // namespace

QImage draw(const QString& title, QSize size, const QColor& ink) {
    if (size.isEmpty()) {
        return {};
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QString text = title.trimmed();
    if (text.isEmpty()) {
        return image;
    }

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(QFont::Bold);
    font.setPixelSize(int(designSize));

    std::vector<std::vector<QString>> candidates{{text}};
    if (const qsizetype space = text.indexOf(QLatin1Char(' ')); space > 0) {
        const QString rest = text.mid(space + 1).trimmed();
        candidates.push_back({text.left(space), rest});
        // A narrow slot: minutes over seconds, without the mark before them (the
        // recording's colour tells as much).
        if (const qsizetype colon = rest.indexOf(QLatin1Char(':')); colon > 0) {
            candidates.push_back({rest.left(colon + 1), rest.mid(colon + 1)});
        }
    }
    const QRectF room = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(1, 1, -1, -1);
    if (room.isEmpty()) {
        return image;
    }
    QPainterPath best;
    qreal bestScale = 0;
    for (const std::vector<QString>& lines : candidates) {
        QPainterPath path = layout(lines, font);
        const QRectF bounds = path.boundingRect();
        if (bounds.isEmpty()) {
            continue;
        }
        const qreal scale =
            std::min(room.width() / bounds.width(), room.height() / bounds.height());
        if (scale > bestScale) {
            bestScale = scale;
            best = path;
        }
    }
    if (bestScale <= 0) {
        return image;
    }
    const QRectF bounds = best.boundingRect();
    QTransform fit;
    fit.translate(room.center().x(), room.center().y());
    fit.scale(bestScale, bestScale);
    fit.translate(-bounds.center().x(), -bounds.center().y());

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(fit.map(best));
    return image;
}

} // namespace zin::TrayIndicator
