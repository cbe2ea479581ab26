// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;

namespace zin {

class UpdateChecker;

// Presents the outcome of manual checks over a host widget (the editor's main
// view), main thread. Each time the host is shown it calls the checker's start().
// While the checker has a message, a window-modal alert titled "Software Update"
// shows it with a single OK button; dismissing the alert in any way clears the
// message, and a message cleared elsewhere closes the alert.
//
// Owned by the host (Qt parent); attach one per host with attach().
class UpdateAlert : public QObject {
    Q_OBJECT

public:
    static UpdateAlert* attach(QWidget& host); // bound to UpdateChecker::shared()
    // Bound to another checker, which must outlive the host (tests).
    static UpdateAlert* attach(QWidget& host, UpdateChecker& checker);

    // The alert on screen now, or null.
    QMessageBox* visibleAlert() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UpdateAlert(QWidget& host, UpdateChecker& checker);
    void sync();

    QWidget& m_host;
    UpdateChecker& m_checker;
    QPointer<QMessageBox> m_box;
};

} // namespace zin
