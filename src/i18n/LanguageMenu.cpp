// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/LanguageMenu.h"

#include "base/StringConversion.h"
#include "i18n/AppLanguage.h"
#include "i18n/L.h"
#include "i18n/Lang.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zin {

namespace {

// A line-drawn globe in the button's text colour, standing in for the "globe" symbol.
QIcon globeIcon(const QColor& color) {
    QIcon icon;
    for (int side : {16, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, side / 14.0));
        painter.setBrush(Qt::NoBrush);
        const qreal m = side / 12.0;
        const QRectF outer(m, m, side - 2 * m, side - 2 * m);
        painter.drawEllipse(outer);
        painter.drawEllipse(outer.adjusted(outer.width() * 0.28, 0, -outer.width() * 0.28, 0));
        painter.drawLine(QPointF(outer.left(), outer.center().y()),
                         QPointF(outer.right(), outer.center().y()));
        const qreal dy = outer.height() * 0.25;
        const qreal inset = outer.width() * 0.07;
        painter.drawLine(QPointF(outer.left() + inset, outer.center().y() - dy),
                         QPointF(outer.right() - inset, outer.center().y() - dy));
        painter.drawLine(QPointF(outer.left() + inset, outer.center().y() + dy),
                         QPointF(outer.right() - inset, outer.center().y() + dy));
        painter.drawLine(QPointF(outer.center().x(), outer.top()),
                         QPointF(outer.center().x(), outer.bottom()));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

LanguageMenu::LanguageMenu(QWidget* parent)
    : QToolButton(parent)
    , m_lang(Lang::shared()) {
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setIcon(globeIcon(palette().color(QPalette::ButtonText)));

    m_menu = new QMenu(this);
    // The picker's title heads its items; it is a label, not something to choose.
    m_pickerTitle = m_menu->addAction(QString());
    m_pickerTitle->setEnabled(false);
    // Not exclusive: an exclusive group draws radio marks, the menu shows check marks.
    // refresh() keeps exactly the store's choice checked.
    m_choices = new QActionGroup(this);
    m_choices->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (AppLanguage language : appLanguageAllCases) {
        QAction* item = m_menu->addAction(QString());
        item->setCheckable(true);
        item->setData(QVariant::fromValue(language));
        m_choices->addAction(item);
        connect(item, &QAction::triggered, this, [this, language] {
            m_lang.setChoice(language);
            // Picking the current choice changes nothing in the store but has toggled
            // the item's own check.
            refresh();
        });
    }
    m_menu->addSeparator();
    m_note = m_menu->addAction(QString());
    m_note->setEnabled(false);
    setMenu(m_menu);

    refresh();
    connect(&m_lang, &Lang::choiceChanged, this, &LanguageMenu::refresh);
}

void LanguageMenu::refresh() {
    setLocale(m_lang.locale());
    // The label names the language in use, which for `system` is the one it resolved to.
    setText(m_lang.code() == "vi" ? QStringLiteral("Tiếng Việt") : QStringLiteral("English"));
    setToolTip(qs(L("Ngôn ngữ")));
    m_menu->setTitle(qs(L("Ngôn ngữ")));
    m_pickerTitle->setText(qs(L("Ngôn ngữ")));
    for (QAction* item : m_choices->actions()) {
        const auto language = item->data().value<AppLanguage>();
        item->setText(qs(title(language)));
        item->setChecked(language == m_lang.choice());
    }
    m_note->setText(qs(L("Menu và hộp thoại của macOS đổi ngôn ngữ sau khi mở lại app.")));
    updateGeometry();
}

} // namespace zin
