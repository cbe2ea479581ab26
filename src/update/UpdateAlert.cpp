// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateAlert.h"

#include "i18n/L.h"
#include "update/UpdateChecker.h"

#include <QEvent>
#include <QMessageBox>
#include <QWidget>

namespace zin {

// Keeps one message box in step with the checker's message. Both the checker's messageChanged
// signal and the host's Show event, seen through an event filter, lead to sync(), which opens,
// updates or closes the box. Closing the box clears the message, and that signal runs sync()
// again.
UpdateAlert* UpdateAlert::attach(QWidget& host) {
    return attach(host, UpdateChecker::shared());
}

UpdateAlert* UpdateAlert::attach(QWidget& host, UpdateChecker& checker) {
    return new UpdateAlert(host, checker);
}

UpdateAlert::UpdateAlert(QWidget& host, UpdateChecker& checker)
    : QObject(&host)
    , m_host(host)
    , m_checker(checker) {
    host.installEventFilter(this);
    connect(&m_checker, &UpdateChecker::messageChanged, this, &UpdateAlert::sync);
    // A host already on screen sends no Show event for this attachment, so the start that
    // eventFilter() would make happens here.
    if (host.isVisible()) {
        m_checker.start();
    }
    // Picks up a message set before the signal was connected.
    sync();
}

QMessageBox* UpdateAlert::visibleAlert() const {
    return m_box.data();
}

bool UpdateAlert::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_host && event->type() == QEvent::Show) {
        m_checker.start();
        sync();
    }
    return QObject::eventFilter(watched, event);
}

void UpdateAlert::sync() {
    const auto& message = m_checker.message();
    if (!message) {
        if (m_box) {
            m_box->close();
        }
        return;
    }
    if (!m_host.isVisible()) {
        // Presented once the host is on screen.
        return;
    }
    if (!m_box) {
        auto* box = new QMessageBox(&m_host);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->setIcon(QMessageBox::Information);
        box->setStandardButtons(QMessageBox::Ok);
        // Closing by the button, Escape or the window frame all land here.
        connect(box, &QMessageBox::finished, this, [this] {
            // When sync() itself closed the box the message is already empty; setting it again
            // would emit messageChanged and re-enter sync() needlessly.
            if (m_checker.message()) {
                m_checker.setMessage(std::nullopt);
            }
        });
        m_box = box;
    }
    m_box->setText(QString::fromStdString(L("Cập nhật")));
    m_box->setInformativeText(QString::fromStdString(*message));
    m_box->open();
}

} // namespace zin
