// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <qcoro/qcorotask.h>

class QMenu;

namespace zin {
class UpdateChecker;
}

namespace zin::UpdateMenu {

// Appends the update items to the tray menu (main thread): the announcement of a
// newer build while UpdateChecker::shared() has one (opens the download page),
// then always "check for updates", which runs a manual check and shows its
// outcome in a modal alert. Items are made anew for each menu, so build the menu
// again each time it opens.
void addItems(QMenu& menu);
// The same items bound to another checker (tests); `checker` must outlive the menu
// and any check started from it.
void addItems(QMenu& menu, UpdateChecker& checker);

// The "check for updates" action: awaits a manual check, then shows the outcome
// in a modal alert (main thread). With an update available (found now or before)
// the alert offers "download" (opens the download page) and "not now"; otherwise
// a pending message is shown with a single default button; with neither no alert
// appears. The message is cleared afterwards in every case.
QCoro::Task<> checkAndReport(UpdateChecker& checker);

} // namespace zin::UpdateMenu
