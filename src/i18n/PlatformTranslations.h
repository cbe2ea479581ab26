#pragma once

#include "i18n/Lang.h"

class QCoreApplication;
class QString;

namespace zin {

class UserDefaults;

// Makes Qt's own dialog texts (file dialogs, message-box buttons) follow the language
// of "AppleLanguages" in `defaults`, or the system code when it is absent, by installing
// Qt's qtbase translation from QLibraryInfo's translations folder. Call once at startup,
// on the main thread, after the application object exists. Returns whether a
// translation was installed (none is needed for English; Debian ships no qtbase_vi.qm,
// so Vietnamese installs nothing there and Qt's dialogs stay English).
bool installPlatformTranslations(QCoreApplication& app);
// The same with the store, the environment and Qt's translations folder given (tests).
bool installPlatformTranslations(QCoreApplication& app, UserDefaults& defaults,
                                 const Lang::EnvironmentSource& environment,
                                 const QString& translationsFolder);

} // namespace zin
