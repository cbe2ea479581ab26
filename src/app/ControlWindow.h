// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/StatusSurface.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace zin {

// The small window that stands in for the tray status item on desktops without a
// tray: the title the item would show (the countdown, the elapsed time) in large type,
// a button for the whole-screen recording while idle, one that cancels the countdown
// or stops the recording, and a button that opens the status menu.
//
// It only shows and forwards: the controller decides what the buttons do and builds
// the menu. Closing it hides it; the controller brings it back.
//
// Threads: main thread.
class ControlWindow final : public QWidget, public StatusSurface {
    Q_OBJECT

public:
    using State = StatusSurface::State;

    struct Actions {
        std::function<void()> record;   // idle: record the whole screen
        std::function<void()> stop;     // cancel the countdown or stop the recording
        std::function<void()> openMenu; // pop the status menu at menuAnchor()
    };

    explicit ControlWindow(Actions actions, QWidget* parent = nullptr);

    // Shows `title` (empty while idle); a countdown or a recording offers the stop
    // button instead of the record button.
    void showState(const QString& title, State state) override;
    // Retranslates the buttons after a language change.
    void retranslate();
    // Whether the record button names the hot key: only where a key reaches the app.
    void setHotKeyShown(bool shown) override;
    // Shows the window, in front and active.
    void bringForward() override;
    // Where the status menu pops up: below the menu button, in global coordinates; none
    // while the window is hidden.
    std::optional<QPoint> menuAnchor() const override;

    QLabel* titleLabel() const { return m_title; }
    QPushButton* recordButton() const { return m_record; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* menuButton() const { return m_menu; }

private:
    Actions m_actions;
    QLabel* m_title = nullptr;
    QPushButton* m_record = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_menu = nullptr;
    State m_state = State::idle;
    bool m_hotKeyShown = true;
};

} // namespace zin
