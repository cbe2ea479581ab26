// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusMenu.h"

#include "base/StringConversion.h"
#include "i18n/L.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>

namespace zin {

// Builds a new menu from a snapshot: texts, check marks and the enabled state are taken from
// `state` once, so a later change shows only in a newly built menu. Callbacks are copied into the
// connections, so `actions` need not outlive the call; the exception is addUpdateItems, which runs
// during the build.
std::unique_ptr<QMenu> buildStatusMenu(const StatusMenuState& state,
                                       const StatusMenuActions& actions, QObject* context) {
    auto menu = std::make_unique<QMenu>();
    auto add = [&](const std::string& title, const std::function<void()>& action) {
        QAction* item = menu->addAction(qs(title));
        QObject::connect(item, &QAction::triggered, context, [action] {
            // An unset callback leaves its item visible and clickable, but without effect.
            if (action) {
                action();
            }
        });
        return item;
    };

    add(state.hotKeyShown ? L("Quay cả màn hình (⌃⌥R)") : L("Quay cả màn hình"),
        actions.recordScreen);
    add(L("Quay một cửa sổ…"), actions.recordWindow);
    QAction* systemAudio = add(L("Thu tiếng hệ thống"), actions.toggleSystemAudio);
    // Qt flips a checkable item's mark before `triggered` fires, and the callback receives no
    // on/off value, so it has to work out the new setting itself.
    systemAudio->setCheckable(true);
    systemAudio->setChecked(state.systemAudio);
    QAction* mic = add(L("Thu tiếng micro"), actions.toggleMicrophone);
    mic->setCheckable(true);
    mic->setChecked(state.microphone);
    menu->addSeparator();

    QAction* latest = add(L("Sửa bản quay gần nhất"), actions.openLatest);
    latest->setEnabled(state.latestAvailable);
    add(L("Mở bản quay khác…"), actions.openOther);
    add(L("Mở thư mục bản quay"), actions.revealFolder);
    menu->addSeparator();

    QAction* login = add(L("Mở cùng máy"), actions.toggleLaunchAtLogin);
    login->setCheckable(true);
    login->setChecked(state.launchAtLogin);

    QMenu* languages = menu->addMenu(qs(L("Ngôn ngữ")));
    auto* group = new QActionGroup(languages);
    group->setExclusive(true);
    for (AppLanguage language : appLanguageAllCases) {
        QAction* item = languages->addAction(qs(title(language)));
        item->setData(qs(rawValue(language)));
        item->setCheckable(true);
        item->setChecked(language == state.language);
        group->addAction(item);
        // `item` is the signal's sender, so the pointer is valid whenever the lambda runs, and the
        // raw value is read from it only then.
        QObject::connect(item, &QAction::triggered, context, [set = actions.setLanguage, item] {
            if (set) {
                set(item->data());
            }
        });
    }

    if (actions.addUpdateItems) {
        actions.addUpdateItems(*menu);
    }

    add(L("Giới thiệu ZinPlio %@", state.version), actions.about);
    // No key shown: a tray menu has no window for Ctrl+Q to reach.
    QAction* quit = menu->addAction(qs(L("Thoát ZinPlio")));
    // Queued, so quitting starts from the event loop after the click has been handled, not from
    // inside the menu's own signal.
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return menu;
}

} // namespace zin
