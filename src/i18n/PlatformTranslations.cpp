// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/PlatformTranslations.h"

#include "base/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace zin {

bool installPlatformTranslations(QCoreApplication& app) {
    return installPlatformTranslations(app, UserDefaults::standard(), Lang::environmentVariable,
                                       QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

bool installPlatformTranslations(QCoreApplication& app, UserDefaults& defaults,
                                 const Lang::EnvironmentSource& environment,
                                 const QString& translationsFolder) {
    // The override written by the language store wins; without it Qt's dialogs follow
    // the same system language that the `system` choice resolves to.
    std::string code;
    if (const auto languages = defaults.stringArrayForKey("AppleLanguages");
        languages && !languages->empty()) {
        code = languages->front().starts_with("vi") ? "vi" : "en";
    } else {
        code = Lang::systemCode(environment);
    }

    // Load the exact file: QTranslator's own search would fall back to a bare
    // "qtbase.qm" of no particular language. Debian's qt6-translations-l10n has no
    // qtbase_vi.qm, so for Vietnamese ours usually stands in; qtbase_en.qm only carries
    // Qt's English plural forms.
    QString file = translationsFolder + "/qtbase_" + QString::fromStdString(code) + ".qm";
    if (!QFileInfo(file).isFile()) {
        if (code != "vi") {
            return false;
        }
        file = QStringLiteral(":/translations/qtbase_vi.qm");
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(file)) {
        return false;
    }
    if (!app.installTranslator(translator.get())) {
        return false;
    }
    translator.release()->setParent(&app); // the application owns it from here on
    return true;
}

} // namespace zin
