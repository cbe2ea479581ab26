// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "i18n/Lang.h"

class QCoreApplication;
class QString;

namespace zin {

class UserDefaults;

// Makes Qt's own dialog texts (file dialogs, message-box buttons) follow the language
// of "AppleLanguages" in `defaults`, or the system code when it is absent, by installing
// Qt's qtbase translation from QLibraryInfo's translations folder. For Vietnamese, which
// Debian ships no qtbase_vi.qm for, our own compiled-in translation of the texts our
// dialogs show (":/translations/qtbase_vi.qm") stands in. Call once at startup, on the
// main thread, after the application object exists. Returns whether a translation was
// installed (none is needed for English when the folder has no qtbase_en.qm).
bool installPlatformTranslations(QCoreApplication& app);
// The same with the store, the environment and Qt's translations folder given (tests).
bool installPlatformTranslations(QCoreApplication& app, UserDefaults& defaults,
                                 const Lang::EnvironmentSource& environment,
                                 const QString& translationsFolder);

} // namespace zin
