// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ControlWindow.h"

#include "base/StringConversion.h"
#include "i18n/L.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace zin {

// Shows the recording state as a large title above a row of buttons, and passes clicks on to the
// callbacks given in the actions. A click changes nothing in the window by itself: the title, its
// colour and the visible buttons follow when showState() is called. That method stores the state
// and then has retranslate() rebuild the button texts, which also depend on the hot key flag. The
// constructor ends with the idle state, which gives the still unlabelled buttons their first
// texts.
ControlWindow::ControlWindow(Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_actions(std::move(actions)) {
    setWindowTitle(QStringLiteral("ZinPlio"));

    m_title = new QLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    QFont large = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    large.setWeight(QFont::Bold);
    large.setPixelSize(56);
    m_title->setFont(large);
    // The widest title it shows, so the window keeps its size while the time runs.
    m_title->setMinimumWidth(QFontMetrics(large).horizontalAdvance(QString::fromUtf8("● 00:00")) +
                             24);
    m_title->setMinimumHeight(QFontMetrics(large).height() + 8);

    m_record = new QPushButton(this);
    m_stop = new QPushButton(this);
    m_menu = new QPushButton(this);
    connect(m_record, &QPushButton::clicked, this, [this] {
        // An action left unset makes its button do nothing.
        if (m_actions.record) {
            m_actions.record();
        }
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_actions.stop) {
            m_actions.stop();
        }
    });
    connect(m_menu, &QPushButton::clicked, this, [this] {
        if (m_actions.openMenu) {
            m_actions.openMenu();
        }
    });

    auto* buttons = new QHBoxLayout;
    // Record and stop share the stretch, and a hidden widget takes no space, so whichever is
    // visible fills the row beside the menu button.
    buttons->addWidget(m_record, 1);
    buttons->addWidget(m_stop, 1);
    buttons->addWidget(m_menu);
    auto* column = new QVBoxLayout(this);
    column->addWidget(m_title, 1);
    column->addLayout(buttons);

    showState(QString(), State::idle);
}

void ControlWindow::showState(const QString& title, State state) {
    // Stored before retranslate() runs below, because the stop button's text is chosen from it.
    m_state = state;
    // Idle shows the name, so the window never stands empty.
    m_title->setText(title.isEmpty() ? QStringLiteral("ZinPlio") : title);
    QPalette palette = m_title->palette();
    // The normal colour comes from the window, not the label, whose own palette may still hold the
    // red of an earlier recording.
    palette.setColor(QPalette::WindowText, state == State::recording
                                               ? QColor(255, 59, 48)
                                               : this->palette().color(QPalette::WindowText));
    m_title->setPalette(palette);
    // Exactly one of the two buttons is shown. Stop also serves the countdown, where it cancels.
    m_record->setVisible(state == State::idle);
    m_stop->setVisible(state != State::idle);
    retranslate();
}

void ControlWindow::setHotKeyShown(bool shown) {
    m_hotKeyShown = shown;
    retranslate();
}

void ControlWindow::retranslate() {
    m_record->setText(qs(m_hotKeyShown ? L("Quay cả màn hình (⌃⌥R)") : L("Quay cả màn hình")));
    // The countdown is cancelled, the recording stopped.
    m_stop->setText(qs(m_state == State::recording ? L("Dừng quay") : L("Huỷ")));
    m_menu->setText(qs(L("Trình đơn")));
}

void ControlWindow::bringForward() {
    if (isMinimized()) {
        // Clears just the minimized bit, so a maximized window comes back maximized.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

// Gives the global point just under the menu button's left edge, or none while the window is
// hidden and has no useful position. With a button 30 high, local (0, 30) is mapped to the screen.
std::optional<QPoint> ControlWindow::menuAnchor() const {
    if (!isVisible()) {
        return std::nullopt;
    }
    return m_menu->mapToGlobal(QPoint(0, m_menu->height()));
}

} // namespace zin
