// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/StatusSurface.h"

#include <QSize>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace zin {

// The tray's status item: the record symbol while idle, the countdown or the elapsed time
// drawn into the icon (TrayIndicator) otherwise, mirrored in the tooltip. Both mouse
// buttons reach `clicked`; it has no context menu of its own. Main thread.
class TrayStatusItem final : public StatusSurface {
public:
    explicit TrayStatusItem(std::function<void()> clicked);
    ~TrayStatusItem() override;

    // Puts the item in the tray (after its first showState, so it never shows empty).
    void show();

    void showState(const QString& title, State state) override;
    void setHotKeyShown(bool) override {} // the item shows no key
    void bringForward() override {}       // the tray keeps it in view
    std::optional<QPoint> menuAnchor() const override;

    QSystemTrayIcon* icon() const { return m_icon.get(); }
    // The pixel size the indicator is drawn at: the tray's slot, or a common panel size
    // while the tray has not said.
    QSize indicatorSize() const;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace zin
