// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayStatusItem.h"

#include "app/TrayIndicator.h"
#include "desktop/RecordSymbol.h"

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

// Only a non-empty title in the recording state gets this ink; everything else drawn here takes
// the palette's text colour.
const QColor recordingInk(255, 59, 48);

} // namespace

TrayStatusItem::TrayStatusItem(std::function<void()> clicked)
    : m_icon(std::make_unique<QSystemTrayIcon>()) {
    // The icon is also the connection's context object, so the handler goes away with m_icon.
    QObject::connect(
        m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
        [clicked = std::move(clicked)](QSystemTrayIcon::ActivationReason reason) {
            // Trigger is a plain click and Context the menu button; double and middle clicks are
            // ignored. Calling an empty std::function would throw.
            if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) &&
                clicked) {
                clicked();
            }
        });
}

// Defined here because unique_ptr needs the complete QSystemTrayIcon to delete it, and the header
// only declares it.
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
        // Idle: the record symbol, drawn here so that no icon theme is needed.
        m_icon->setIcon(
            QIcon(recordSymbol(64, QGuiApplication::palette().color(QPalette::WindowText))));
    } else {
        // Draws in device pixels: a 24x24 slot at ratio 2 gives a 48x48 image, which the ratio set
        // below shows at 24x24 again.
        const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        QImage image = TrayIndicator::draw(
            title, indicatorSize() * ratio,
            state == State::recording ? recordingInk
                                      : QGuiApplication::palette().color(QPalette::WindowText));
        image.setDevicePixelRatio(ratio);
        m_icon->setIcon(QIcon(QPixmap::fromImage(image)));
    }
    // Compared before setToolTip replaces the old text, so an unchanged title does not reopen the
    // tooltip.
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
    // QRect's bottom edge is inclusive: a 24x24 slot at (100, 0) gives (100, 23).
    const QRect slot = m_icon->geometry();
    if (slot.isValid() && !slot.isEmpty()) {
        return slot.bottomLeft();
    }
    return std::nullopt;
}

} // namespace zin
