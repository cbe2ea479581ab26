// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateCheckButton.h"

#include "i18n/L.h"
#include "i18n/Lang.h"
#include "update/UpdateChecker.h"

namespace zin {

UpdateCheckButton::UpdateCheckButton(QWidget* parent)
    : UpdateCheckButton(UpdateChecker::shared(), parent) {}

UpdateCheckButton::UpdateCheckButton(UpdateChecker& checker, QWidget* parent)
    : QToolButton(parent)
    , m_checker(checker) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    setFont(caption);
    connect(this, &QToolButton::clicked, this, [this] {
        // The check runs on after this returns; its task frees itself when done.
        auto task = m_checker.check(true);
    });
    connect(&Lang::shared(), &Lang::choiceChanged, this, &UpdateCheckButton::retitle);
    retitle();
    // The system's package manager brings the updates: nothing to check here.
    setVisible(!checker.updatesBySystem());
}

void UpdateCheckButton::retitle() {
    setText(QString::fromStdString(L("Kiểm tra cập nhật…")));
}

} // namespace zin
