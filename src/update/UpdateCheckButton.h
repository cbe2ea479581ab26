// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QToolButton>

namespace zin {

class UpdateChecker;

// The editor's "Check for Updates…" button: borderless, in a caption-sized font
// (main thread). A click starts a manual check and returns at once; the outcome
// reaches the user through the banner or the update alert. Retitles itself on
// language changes.
class UpdateCheckButton : public QToolButton {
    Q_OBJECT

public:
    explicit UpdateCheckButton(QWidget* parent = nullptr); // bound to UpdateChecker::shared()
    // Bound to another checker, which must outlive the button (tests).
    explicit UpdateCheckButton(UpdateChecker& checker, QWidget* parent = nullptr);

private:
    void retitle();

    UpdateChecker& m_checker;
};

} // namespace zin
