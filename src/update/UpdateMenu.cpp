// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateMenu.h"

#include "i18n/L.h"
#include "update/UpdateChecker.h"
#include "update/UpdateSymbol.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace zin::UpdateMenu {

void addItems(QMenu& menu) {
    addItems(menu, UpdateChecker::shared());
}

void addItems(QMenu& menu, UpdateChecker& checker) {
    if (checker.updatesBySystem()) {
        return; // the system's package manager brings the updates
    }
    if (const auto& available = checker.available()) {
        QAction* download =
            menu.addAction(updateAvailableIcon(),
                           QString::fromStdString(L("Đã có %@ %@. Bấm để tải về.",
                                                    checker.appName(), available->version)));
        QObject::connect(download, &QAction::triggered, &checker,
                         [&checker] { checker.openDownloadPage(); });
    }
    QAction* check = menu.addAction(QString::fromStdString(L("Kiểm tra cập nhật…")));
    QObject::connect(check, &QAction::triggered, &checker, [&checker] {
        // Runs on; the task frees itself when the check and its alert are done.
        auto task = checkAndReport(checker);
    });
}

namespace {

// Shows the alert in front of every other window and waits for the answer.
int runInFront(QMessageBox& box) {
    // Shown first because raise and activateWindow need a visible window; exec then blocks in its
    // own event loop.
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec();
}

} // namespace

QCoro::Task<> checkAndReport(UpdateChecker& checker) {
    co_await checker.check(true);

    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(checker.appName()));
    box.setText(QString::fromStdString(L("Cập nhật")));
    if (const auto& available = checker.available()) {
        box.setInformativeText(
            QString::fromStdString(L("Đã có %@ %@", checker.appName(), available->version) + "\n" +
                                   L("Bạn đang dùng bản %@.", checker.currentVersion())));
        QPushButton* download =
            box.addButton(QString::fromStdString(L("Tải bản mới")), QMessageBox::AcceptRole);
        QPushButton* later =
            box.addButton(QString::fromStdString(L("Để sau")), QMessageBox::RejectRole);
        box.setDefaultButton(download);
        box.setEscapeButton(later);
        runInFront(box);
        // For buttons added through addButton the return value of exec is opaque, so the choice is
        // read by comparing pointers.
        if (box.clickedButton() == download) {
            checker.openDownloadPage();
        }
    } else if (const auto& message = checker.message()) {
        box.setInformativeText(QString::fromStdString(*message));
        box.setStandardButtons(QMessageBox::Ok);
        runInFront(box);
    }
    checker.setMessage(std::nullopt);
}

} // namespace zin::UpdateMenu
