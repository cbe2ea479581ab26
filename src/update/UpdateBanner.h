// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace zin {

class UpdateChecker;

// The editor's announcement of a newer build, for a strip at the top of its window
// (main thread). Hidden, taking no room, while the checker has nothing available;
// otherwise one row: the update symbol, "<app> <version> is available" over
// "You're using version <current>.", and a "Download Update" button that opens the
// download page. Redraws on the checker's changes and on language changes. Keeps
// no update state of its own; release notes are not shown.
class UpdateBanner : public QWidget {
    Q_OBJECT

public:
    explicit UpdateBanner(QWidget* parent = nullptr); // bound to UpdateChecker::shared()
    // Bound to another checker, which must outlive the banner (tests).
    explicit UpdateBanner(UpdateChecker& checker, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    UpdateChecker& m_checker;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QPushButton* m_download = nullptr;
};

} // namespace zin
