// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PreviewFrameView.h"

#include "editor/PreviewPlayer.h"

#include <QPainter>

namespace zin {

// Holds the player's latest picture, refreshed by its signals, and paints from that copy alone.
PreviewFrameView::PreviewFrameView(PreviewPlayer& player, QWidget* parent)
    : QWidget(parent)
    , m_frame(player.currentFrame()) {
    // Qt no longer clears the background, so paintEvent must cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&player, &PreviewPlayer::frameChanged, this, [this](const QImage& image, double) {
        m_frame = image;
        update();
    });
    // Removing the item clears the player's frame without a frameChanged; without this the old
    // picture would stay.
    connect(&player, &PreviewPlayer::currentItemChanged, this, [this, &player] {
        m_frame = player.currentFrame();
        update();
    });
}

void PreviewFrameView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_frame.isNull()) {
        return;
    }
    // A 1920x1080 frame in an 800x600 widget becomes 800x450, placed 75 pixels down.
    QSize fitted = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                       fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_frame);
}

} // namespace zin
