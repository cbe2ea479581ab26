// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/Lang.h"

#include "base/Bundle.h"
#include "base/UserDefaults.h"

#include <QCoreApplication>
#include <QThread>

namespace zin {

namespace {

// Keeps the language choice and the table of texts it leads to. The constructor and setChoice()
// both go through reload(), which turns the choice into a code, picks that code's table and swaps
// both in under m_mutex. Lookups copy the text out under the same mutex and fill in arguments
// after releasing it. A key absent from the table serves as its own text.
constexpr std::string_view choiceKey = "ZinLanguage";
constexpr std::string_view overrideKey = "AppleLanguages";

std::optional<QByteArray> bundleTable(std::string_view code) {
    return Bundle::main().localizedResource("Localizable", "strings", code);
}

// A locale value that says nothing about the language: the portable "C" locale
// (also as C.UTF-8) and POSIX.
bool namesLanguage(std::string_view value) {
    return !value.empty() && value != "C" && value != "POSIX" && !value.starts_with("C.");
}

FormatLocale formatLocale(std::string_view code) {
    return code == "vi" ? FormatLocale::viVN : FormatLocale::enUS;
}

// Missing bytes and bytes that fail to parse both give an empty table, never a null pointer, so
// lookups can dereference m_table unchecked.
std::shared_ptr<const StringsTable> parsedTable(const std::optional<QByteArray>& bytes) {
    if (bytes) {
        if (std::optional<StringsTable> parsed = StringsFile::parse(*bytes)) {
            return std::make_shared<const StringsTable>(std::move(*parsed));
        }
    }
    return std::make_shared<const StringsTable>();
}

} // namespace

Lang& Lang::shared() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the move to the main thread is done before any caller gets the reference. With no
    // application object yet, the store stays on the creating thread.
    static Lang& instance = []() -> Lang& {
        static Lang lang(UserDefaults::standard(), bundleTable, environmentVariable);
        // Made by whichever thread looked something up first; its signals and
        // choice belong to the main thread all the same.
        if (const QCoreApplication* app = QCoreApplication::instance();
            app && lang.thread() != app->thread()) {
            lang.moveToThread(app->thread());
        }
        return lang;
    }();
    return instance;
}

Lang::Lang(UserDefaults& defaults, TableSource tables, EnvironmentSource environment,
           QObject* parent, const WordingSource& wording)
    : QObject(parent)
    , m_defaults(defaults)
    , m_tables(std::move(tables))
    , m_environment(std::move(environment))
    , m_table(std::make_shared<const StringsTable>())
    , m_wording(parsedTable(wording ? wording() : std::nullopt)) {
    if (const std::optional<std::string> stored = m_defaults.stringForKey(choiceKey)) {
        // A stored text that matches no case counts as the system choice; the stored value itself
        // is left alone.
        m_choice = appLanguageFromRawValue(*stored).value_or(AppLanguage::system);
    }
    // Comes last because it reads m_choice and m_wording. It also sets or removes the override
    // key, so merely constructing a store writes to the defaults.
    reload();
}

Lang::~Lang() = default;

void Lang::setChoice(AppLanguage choice) {
    Q_ASSERT(QThread::currentThread() == thread());
    const AppLanguage previousChoice = m_choice;
    // Taken before reload() replaces it. Going from `system` to `en` on an English system leaves
    // the code at "en", yet the signal still goes out because the choice differs.
    const std::string previousCode = code();
    m_defaults.setString(choiceKey, rawValue(choice));
    m_choice = choice;
    reload();
    // Emitted after the swap, so observers redraw with the new texts. A choice of
    // `system` may also move the effective language when the system's changed.
    if (previousChoice != m_choice || previousCode != code()) {
        emit choiceChanged(m_choice);
    }
}

void Lang::reload() {
    const std::string newCode = m_choice == AppLanguage::system ? systemCode(m_environment)
                                                                : std::string(rawValue(m_choice));

    // Read and parse outside the lock; a missing or malformed table leaves it empty,
    // so every text shows in Vietnamese.
    std::shared_ptr<const StringsTable> newTable = m_wording;
    // Vietnamese reuses the wording parsed in the constructor, so only another code asks m_tables
    // for bytes.
    if (newCode != "vi") {
        newTable = parsedTable(m_tables ? m_tables(newCode) : std::nullopt);
    }
    std::shared_ptr<const StringsTable> old;
    {
        std::lock_guard lock(m_mutex);
        m_code = newCode;
        old = std::exchange(m_table, std::move(newTable));
    } // the old table is freed here, outside the lock

    if (m_choice != AppLanguage::system) {
        m_defaults.setStringArray(overrideKey, {newCode});
    } else {
        m_defaults.removeObject(overrideKey);
    }
}

std::string Lang::code() const {
    std::lock_guard lock(m_mutex);
    return m_code;
}

std::string Lang::localeName() const {
    return code() == "vi" ? "vi_VN" : "en_US";
}

QLocale Lang::locale() const {
    return QLocale(QString::fromStdString(localeName()));
}

// Returns a copy made under the lock, since a reload() may free the table right afterwards.
std::string Lang::translate(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_table->find(key);
    return it != m_table->end() ? it->second : std::string(key);
}

// Unlike translate(), this tells an absent key from one whose text equals the key.
std::optional<std::string> Lang::table(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_table->find(key);
    if (it == m_table->end()) {
        return std::nullopt;
    }
    return it->second;
}

std::pair<std::optional<std::string>, std::string>
Lang::lookupWithCode(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_table->find(key);
    return {it != m_table->end() ? std::optional(it->second) : std::nullopt, m_code};
}

// The format is an own copy, so filling it needs no lock. The code read with it, not a later
// code(), picks the separators.
std::string Lang::translate(std::string_view key, std::span<const FormatArg> args) const {
    const auto [format, code] = lookupWithCode(key);
    return formatString(format ? *format : key, args, formatLocale(code));
}

// For n = 1 the key "x" is first looked up as "x#one"; without that entry, or for any other n, "x"
// itself is used. Both forms receive n, and a format without a conversion ignores it.
std::string Lang::translateCount(std::string_view key, std::int64_t n) const {
    const FormatArg arg(n);
    if (n == 1) {
        std::string oneKey(key);
        oneKey += "#one";
        if (const auto [one, code] = lookupWithCode(oneKey); one) {
            return formatString(*one, {&arg, 1}, formatLocale(code));
        }
    }
    return translate(key, {&arg, 1});
}

std::optional<QByteArray> Lang::bundleWording() {
    return bundleTable("vi");
}

std::optional<std::string> Lang::environmentVariable(const char* name) {
    // Qt's accessors take Qt's environment lock, unlike a bare getenv().
    if (!qEnvironmentVariableIsSet(name)) {
        return std::nullopt;
    }
    return qEnvironmentVariable(name).toStdString();
}

std::string Lang::systemCode() {
    return systemCode(environmentVariable);
}

std::string Lang::systemCode(const EnvironmentSource& environment) {
    // The variables in the order gettext and desktop applications give them weight.
    std::string language;
    if (const std::optional<std::string> list = environment("LANGUAGE")) {
        std::string_view rest = *list;
        // Takes the first entry that names a language: "C::vi_VN" skips "C" and the empty entry
        // and yields "vi_VN". If none does, the variables below are tried.
        while (language.empty() && !rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (namesLanguage(entry)) {
                language = entry;
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!language.empty()) {
            break;
        }
        if (const std::optional<std::string> value = environment(name);
            value && namesLanguage(*value)) {
            language = *value;
        }
    }
    // Only the beginning counts: "vi_VN.UTF-8" gives "vi", while "fr_FR" and an empty language
    // give "en".
    return language.starts_with("vi") ? "vi" : "en";
}

} // namespace zin
