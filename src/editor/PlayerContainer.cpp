// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PlayerContainer.h"

#include "editor/JumpingSlider.h"

#include "editor/PreviewFrameView.h"
#include "editor/PreviewPlayer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace zin {

namespace {

// Joins one preview player to a frame view and a control bar laid over it. User input goes to the
// player as play, pause and seek calls; the player's signals come back through the sync methods,
// which update the widgets without causing another seek. attach() creates the frame view and the
// player connections, so it runs once the bar's widgets exist and again after each swap, while the
// bar itself is kept.
constexpr int barHeight = 34;
constexpr int barInset = 8;

// "m:ss" of whole seconds, without a locale (a clock, not a number).
QString clockText(double seconds) {
    // Clamping comes before rounding so the result fits the integer; NaN and infinities become 0.
    // 65.4 gives 65 and "1:05"; there is no hours part, so 3600 gives "60:00".
    const long long s = std::isfinite(seconds) ? std::llround(std::clamp(seconds, 0.0, 1e9)) : 0;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Play and pause symbols in white, legible on the dark control bar.
QIcon playbackIcon(bool playing) {
    QIcon icon;
    for (int side : {16, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // Sizes scale with the side: at 16 the margin and bar width are both 3.2, which puts the
        // second pause bar at x = 9.6.
        const qreal m = side * 0.2;
        if (playing) {
            const qreal bar = side * 0.2;
            painter.drawRect(QRectF(m, m, bar, side - 2 * m));
            painter.drawRect(QRectF(side - m - bar, m, bar, side - 2 * m));
        } else {
            const QPointF triangle[] = {{m, m}, {side - m, side / 2.0}, {m, side - m}};
            painter.drawPolygon(triangle, 3);
        }
        // The painter would otherwise stay active on the pixmap while the icon takes it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

PlayerContainer::PlayerContainer(PreviewPlayer& player, QWidget* parent)
    : QWidget(parent)
    , m_player(&player) {
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("playerControls"));
    m_bar->setAutoFillBackground(true);
    QPalette barPalette = m_bar->palette();
    // An alpha of 200 out of 255 lets the picture show through the bar.
    barPalette.setColor(QPalette::Window, QColor(30, 30, 30, 200));
    barPalette.setColor(QPalette::WindowText, Qt::white);
    m_bar->setPalette(barPalette);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(6, 2, 10, 2);
    m_play = new QToolButton(m_bar);
    m_play->setObjectName(QStringLiteral("playPause"));
    m_play->setAutoRaise(true);
    // The style's hover panel is light, and the white symbols vanished on it: hovering
    // only tints the dark bar.
    m_play->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; background: transparent; padding: 3px; }"
        "QToolButton:hover { background: rgba(255, 255, 255, 40); border-radius: 4px; }"
        "QToolButton:pressed { background: rgba(255, 255, 255, 70); border-radius: 4px; }"));
    m_position = new QSlider(Qt::Horizontal, m_bar);
    m_position->setObjectName(QStringLiteral("playerPosition"));
    makeSliderJumpToClicks(*m_position);
    // The slider's own arrow and page keys move by seconds, not milliseconds.
    m_position->setSingleStep(int(seekStep * 1000));
    m_position->setPageStep(int(seekStep * 1000));
    m_time = new QLabel(m_bar);
    m_time->setObjectName(QStringLiteral("playerTime"));
    row->addWidget(m_play);
    row->addWidget(m_position, 1);
    row->addWidget(m_time);

    // This handler and the slider's read m_player when they fire, so they follow a swap and are
    // connected only once.
    connect(m_play, &QToolButton::clicked, this, &PlayerContainer::togglePlayback);
    // Only the user's moves seek: the player's own progress sets the value with
    // signals blocked.
    connect(m_position, &QSlider::valueChanged, this,
            [this](int ms) { m_player->seek(ms / 1000.0); });
    attach();
}

void PlayerContainer::togglePlayback() {
    if (!m_player->currentItem()) {
        return;
    }
    // Any nonzero rate counts as playing.
    if (m_player->rate() != 0) {
        m_player->pause();
    } else {
        m_player->play();
    }
}

void PlayerContainer::seekBy(double seconds) {
    const auto item = m_player->currentItem();
    if (!item) {
        return;
    }
    // An unusable duration gives an end of 0, which also keeps the clamp's bounds in order. With a
    // duration of 12, a step of +5 from 10 lands on 12.
    const double end = std::isfinite(item->duration) ? std::max(item->duration, 0.0) : 0.0;
    m_player->seek(std::clamp(m_player->currentTime() + seconds, 0.0, end));
}

void PlayerContainer::setPlayer(PreviewPlayer& player) {
    if (&player == m_player) {
        return;
    }
    // Must run while m_player is still the old player, or its signals would keep updating this
    // container.
    disconnect(m_player, nullptr, this, nullptr);
    m_player = &player;
    attach();
}

void PlayerContainer::attach() {
    // The frame view binds to its player for life, so a new player gets a new view.
    delete m_frame;
    m_frame = new PreviewFrameView(*m_player, this);
    m_frame->setObjectName(QStringLiteral("previewFrame"));
    // A child added to a parent already on screen stays hidden until shown.
    m_frame->show();
    // The new frame view is stacked above its older siblings and would cover the bar.
    m_bar->raise();
    connect(m_player, &PreviewPlayer::currentItemChanged, this, &PlayerContainer::syncItem);
    connect(m_player, &PreviewPlayer::frameChanged, this,
            [this](const QImage&, double seconds) { syncTime(seconds); });
    connect(m_player, &PreviewPlayer::rateChanged, this, &PlayerContainer::syncRate);
    // The signals report only later changes, so the player's present state is read here.
    syncItem();
    syncRate();
    placeControls();
}

void PlayerContainer::syncItem() {
    const auto item = m_player->currentItem();
    const double duration = item && std::isfinite(item->duration) ? item->duration : 0;
    const double start = item && std::isfinite(item->start) ? item->start : 0;
    {
        // A trimmed recording's kept part, in the recording's own times.
        const QSignalBlocker blocker(m_position);
        // The cap of 1e6 seconds keeps the milliseconds at 1e9, within int. A start of 2.5 and a
        // duration of 10 give the range 2500 to 10000.
        const int last = int(std::clamp(duration, 0.0, 1e6) * 1000);
        m_position->setRange(std::clamp(int(start * 1000), 0, last), last);
    }
    m_position->setEnabled(item != nullptr);
    m_play->setEnabled(item != nullptr);
    // Follows setRange because the slider bounds its value to the range in force.
    syncTime(m_player->currentTime());
}

void PlayerContainer::syncTime(double seconds) {
    // During a drag the handle stays under the user's control; the time label still updates.
    if (!m_position->isSliderDown()) {
        const QSignalBlocker blocker(m_position);
        m_position->setValue(int(std::isfinite(seconds) ? seconds * 1000 : 0));
    }
    const auto item = m_player->currentItem();
    m_time->setText(clockText(seconds) + QStringLiteral(" / ") +
                    clockText(item ? item->duration : 0));
}

void PlayerContainer::syncRate() {
    // The button shows the action a click will take: pause bars while playing, the triangle
    // otherwise.
    const bool playing = m_player->rate() != 0;
    m_play->setIcon(playbackIcon(playing));
}

void PlayerContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

void PlayerContainer::placeControls() {
    m_frame->setGeometry(rect());
    const int barWidth = std::max(0, width() - 2 * barInset);
    // In a 640 by 360 container the bar is 624 wide at (8, 318). Below a height of 42 it stays at
    // the top edge instead of going negative.
    m_bar->setGeometry(barInset, std::max(0, height() - barHeight - barInset), barWidth, barHeight);
}

} // namespace zin
