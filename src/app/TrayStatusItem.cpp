// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayStatusItem.h"

#include "app/TrayIndicator.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QToolTip>

#include <utility>

namespace zin {

namespace {

// The item's picture when idle: a record symbol (ring around a dot), drawn here so no
// icon theme is needed.
QIcon recordSymbol() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    p.setPen(QPen(ink, 5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QRectF(20, 20, 24, 24));
    return QIcon(pixmap);
}

const QColor recordingInk(255, 59, 48);

} // namespace

TrayStatusItem::TrayStatusItem(std::function<void()> clicked)
    : m_icon(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(
        m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
        [clicked = std::move(clicked)](QSystemTrayIcon::ActivationReason reason) {
            if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) &&
                clicked) {
                clicked();
            }
        });
}

TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::show() {
    m_icon->show();
}

QSize TrayStatusItem::indicatorSize() const {
    const QRect slot = m_icon->geometry();
    if (slot.isValid() && !slot.isEmpty()) {
        return slot.size();
    }
    return TrayIndicator::fallbackSize;
}

void TrayStatusItem::showState(const QString& title, State state) {
    const QString tip = title.isEmpty() ? QStringLiteral("ZinPlio") : title;
    if (title.isEmpty()) {
        m_icon->setIcon(recordSymbol());
    } else {
        const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        QImage image = TrayIndicator::draw(
            title, indicatorSize() * ratio,
            state == State::recording ? recordingInk
                                      : QGuiApplication::palette().color(QPalette::WindowText));
        image.setDevicePixelRatio(ratio);
        m_icon->setIcon(QIcon(QPixmap::fromImage(image)));
    }
    const bool tipChanged = m_icon->toolTip() != tip;
    m_icon->setToolTip(tip);
    // A tooltip already open keeps the text it opened with: follow the new title where
    // it hangs over our item.
    if (tipChanged && QToolTip::isVisible()) {
        const QRect slot = m_icon->geometry();
        if (slot.isValid() && slot.contains(QCursor::pos())) {
            QToolTip::showText(QCursor::pos(), tip);
        }
    }
}

std::optional<QPoint> TrayStatusItem::menuAnchor() const {
    const QRect slot = m_icon->geometry();
    if (slot.isValid() && !slot.isEmpty()) {
        return slot.bottomLeft();
    }
    return std::nullopt;
}

} // namespace zin
