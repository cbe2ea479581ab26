// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateSymbol.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zin {

namespace {

// Draws the symbol directly so it looks the same under every icon theme.
class UpdateSymbolEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const qreal side = std::min(rect.width(), rect.height());
        // Centres the largest square that fits: a rect 22 wide and 16 high gives side 16, starting
        // 3 in from the left.
        const QRectF circle(rect.x() + (rect.width() - side) / 2.0,
                            rect.y() + (rect.height() - side) / 2.0, side, side);
        QColor blue(0x0a, 0x84, 0xff);
        if (mode == QIcon::Disabled) {
            blue.setAlphaF(0.4);
        }
        painter->setPen(Qt::NoPen);
        painter->setBrush(blue);
        painter->drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));

        const QPointF c = circle.center();
        // Lengths are sixteenths of the side. With side 16 and its corner at 0,0 the shaft runs
        // from y 3.5 to 12 and the head spreads from x 4.5 to 11.5.
        const qreal u = side / 16.0;
        QPen pen(Qt::white, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        // With a brush still set, drawPath would fill the open head as a triangle.
        painter->setBrush(Qt::NoBrush);
        painter->drawLine(QPointF(c.x(), c.y() - 4.5 * u), QPointF(c.x(), c.y() + 4.0 * u));
        QPainterPath head;
        head.moveTo(c.x() - 3.5 * u, c.y() + 0.5 * u);
        head.lineTo(c.x(), c.y() + 4.0 * u);
        head.lineTo(c.x() + 3.5 * u, c.y() + 0.5 * u);
        painter->drawPath(head);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }

    QIconEngine* clone() const override { return new UpdateSymbolEngine(); }
};

} // namespace

QIcon updateAvailableIcon() {
    return QIcon(new UpdateSymbolEngine());
}

} // namespace zin
