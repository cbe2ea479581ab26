// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QString>

#include <optional>

namespace zin {

// Where the app shows its state and offers its menu: the tray's status item
// (TrayStatusItem), or the small window that stands in for it on a desktop without a
// tray (ControlWindow). The controller keeps one and talks to it only through this.
// Main thread.
class StatusSurface {
public:
    enum class State { idle, countdown, recording };

    virtual ~StatusSurface() = default;

    // `title`: " 3 " during the countdown, "● 0:59" while recording, empty while idle.
    virtual void showState(const QString& title, State state) = 0;
    // Whether the surface's texts name the hot key (only where a key reaches the app).
    virtual void setHotKeyShown(bool shown) = 0;
    // Brings the surface before the user (a window is shown and raised).
    virtual void bringForward() = 0;
    // Where the status menu pops up, in global coordinates; none where the surface has
    // no place for it now (the menu then opens at the pointer).
    virtual std::optional<QPoint> menuAnchor() const = 0;
};

} // namespace zin
