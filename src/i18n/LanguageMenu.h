// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QToolButton>

class QAction;
class QActionGroup;
class QMenu;

namespace zin {

class Lang;

// The editor's language menu: a borderless pull-down button sized to its content,
// labelled with a globe and the name of the language in use ("Tiếng Việt" or
// "English", also when the choice is `system`), tooltip L("Ngôn ngữ"). Its menu holds
// the picker titled L("Ngôn ngữ") with one checkable item per AppLanguage case
// (the check on the store's choice), a divider and a note that the desktop's own
// menus and dialogs switch after a restart.
//
// Main thread. Holds no state of its own: picking an item sets the store's choice,
// and every text and the check mark follow the store's choiceChanged signal.
class LanguageMenu : public QToolButton {
    Q_OBJECT

public:
    // On Lang::shared().
    explicit LanguageMenu(QWidget* parent = nullptr);

private:
    void refresh();

    Lang& m_lang;
    QMenu* m_menu = nullptr;
    QAction* m_pickerTitle = nullptr;
    QActionGroup* m_choices = nullptr;
    QAction* m_note = nullptr;
};

} // namespace zin
