// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "i18n/AppLanguage.h"
#include "i18n/FormatArg.h"
#include "i18n/StringsFile.h"

#include <QByteArray>
#include <QLocale>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zin {

class UserDefaults;

// The language store: the user's choice, the effective language ("vi" or "en") and
// the table of that language. English has a translation table; Vietnamese, the keys'
// own language, has only a wording table for the few keys whose original text names
// another system's menus, keys or settings (every other key shows itself).
//
// Threads: `choice`/`setChoice` and the `choiceChanged` signal belong to the main
// thread (the object lives there). `code`, `localeName`, `locale`, `translate` and
// `table` may be called from any thread: the code and table are read and swapped
// together under one mutex, so a lookup sees either the old language or the new one.
//
// Persisted in the user defaults: "ZinLanguage" (the choice's raw value, written on
// every assignment) and "AppleLanguages" (["vi"] or ["en"] while the choice is not
// `system`, removed while it is), which decides the language of Qt's own dialogs
// at the next start (installPlatformTranslations).
class Lang : public QObject {
    Q_OBJECT
    Q_PROPERTY(zin::AppLanguage choice READ choice WRITE setChoice NOTIFY choiceChanged)

public:
    // Bytes of the "Localizable.strings" table for a language code other than "vi", or
    // none.
    using TableSource = std::function<std::optional<QByteArray>(std::string_view code)>;
    // Bytes of the Vietnamese wording table, or none (then every key shows itself).
    using WordingSource = std::function<std::optional<QByteArray>()>;
    // The value of an environment variable, or none when it is unset.
    using EnvironmentSource = std::function<std::optional<std::string>(const char* name)>;

    // The one store of the process, made on first use with the standard user
    // defaults, the main bundle's tables and the process environment. When first
    // used off the main thread it still lives on the application's main thread.
    static Lang& shared();

    // A store on other sources (tests). Reads "ZinLanguage" and the wording once, and
    // loads the table now. The wording defaults to the main bundle's
    // "vi.lproj/Localizable.strings".
    Lang(UserDefaults& defaults, TableSource tables, EnvironmentSource environment,
         QObject* parent = nullptr, const WordingSource& wording = bundleWording);
    ~Lang() override;

    // Main thread.
    AppLanguage choice() const { return m_choice; }
    // Stores the raw value under "ZinLanguage", switches code and table, updates
    // "AppleLanguages", then emits choiceChanged when the choice or the effective
    // language changed. Views redraw from the signal, after the new table is in place.
    void setChoice(AppLanguage choice);

    // Any thread.
    std::string code() const;       // "vi" or "en"
    std::string localeName() const; // "vi_VN" for "vi", otherwise "en_US"
    QLocale locale() const;
    std::string translate(std::string_view key) const; // the table's text, or `key`
    std::optional<std::string> table(std::string_view key) const;
    // The formatted form behind L(key, args...): the translated format (or `key`)
    // filled in this store's locale. Format and locale are taken in one locked step,
    // so a switch never gives an English text with Vietnamese decimals or the reverse.
    std::string translate(std::string_view key, std::span<const FormatArg> args) const;
    // The count form behind LN(key, n): "<key>#one" for n == 1 when the table has it.
    std::string translateCount(std::string_view key, std::int64_t n) const;

    // The code `system` resolves to, from the process environment: the first set
    // of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG; "C", "POSIX" and empty
    // values count as unset. "vi" when that begins with "vi", otherwise "en" (also
    // when nothing is set).
    static std::string systemCode();
    static std::string systemCode(const EnvironmentSource& environment);

    // The main bundle's Vietnamese wording table.
    static std::optional<QByteArray> bundleWording();

    // The process environment as an EnvironmentSource (thread-safe).
    static std::optional<std::string> environmentVariable(const char* name);

signals:
    void choiceChanged(zin::AppLanguage choice);

private:
    void reload();
    // The table's text for `key` (none when absent) and the code, read together.
    std::pair<std::optional<std::string>, std::string> lookupWithCode(std::string_view key) const;

    UserDefaults& m_defaults;
    TableSource m_tables;
    EnvironmentSource m_environment;
    AppLanguage m_choice = AppLanguage::system;

    mutable std::mutex m_mutex; // guards m_code and m_table
    std::string m_code = "vi";
    std::shared_ptr<const StringsTable> m_table;
    std::shared_ptr<const StringsTable>
        m_wording; // the table while the code is "vi"; never changes
};

} // namespace zin
