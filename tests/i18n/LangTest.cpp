// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/Lang.h"
#include "base/Bundle.h"
#include "base/UserDefaults.h"
#include "i18n/PlatformTranslations.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zin {
namespace {

using Environment = std::map<std::string, std::string>;

// The returned function owns its copy of the map, so it may outlive the argument. An absent name
// gives nullopt while a variable set to "" gives an empty string; systemCode is tested with both.
Lang::EnvironmentSource environmentOf(Environment values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

// Two properties matter to the tests: one count key has a "#one" form beside its plural, and keys
// such as "%d lần thử" are left out to show the fallback.
const QByteArray englishTable = R"(
"Mở bản quay…" = "Open Recording…";
"Đang xuất… %d%%" = "Exporting… %d%%";
"%d lần bấm chuột" = "%d clicks";
"%d lần bấm chuột#one" = "%d click";
"Đã có %@ %@" = "%@ %@ is available";
"%.1f giây" = "%.1f seconds";
)";

// A store on a temporary defaults file, an in-memory English table and a fake
// environment; never the user's own files.
class LangTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // No file exists there yet, so each test starts without stored values.
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath("defaults.json").toStdString());
    }

    // Each call builds a new Lang on the same m_defaults, which is how a test imitates a restart
    // of the app. The result uses the fixture's members and must not outlive it.
    std::unique_ptr<Lang> make(Environment environment = {{"LANG", "vi_VN.UTF-8"}},
                               const Lang::WordingSource& wording = Lang::bundleWording) {
        return std::make_unique<Lang>(
            *m_defaults,
            [this](std::string_view code) -> std::optional<QByteArray> {
                // Recorded before the check below, so requests that get no table are seen too.
                m_requestedCodes.emplace_back(code);
                if (code != "en" || !m_table) {
                    return std::nullopt;
                }
                // m_table is read when a table is asked for, not when make runs, so a test can
                // replace it before switching to English.
                return *m_table;
            },
            environmentOf(std::move(environment)), nullptr, wording);
    }

    // Declared before m_defaults so that it is destroyed after it: the folder is removed when the
    // defaults object is already gone.
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::optional<QByteArray> m_table = englishTable;
    std::vector<std::string> m_requestedCodes;
};

TEST_F(LangTest, AbsentChoiceFollowsVietnameseSystem) {
    // A leftover override that contradicts the system. With no stored choice it must not win over
    // LANG, and building the Lang removes it.
    m_defaults->setStringArray("AppleLanguages", {"en"});
    const auto lang = make({{"LANG", "vi_VN.UTF-8"}});
    EXPECT_EQ(lang->choice(), AppLanguage::system);
    EXPECT_EQ(lang->code(), "vi");
    EXPECT_EQ(lang->localeName(), "vi_VN");
    EXPECT_EQ(lang->translate("Mở bản quay…"), "Mở bản quay…");
    EXPECT_EQ(lang->table("Mở bản quay…"), std::nullopt);
    EXPECT_TRUE(m_requestedCodes.empty()) << "Vietnamese needs no table";
    EXPECT_FALSE(m_defaults->hasObject("AppleLanguages"));
    EXPECT_FALSE(m_defaults->hasObject("ZinLanguage")) << "the first value is not stored back";
}

TEST_F(LangTest, StoredChoiceIsReadAndUnknownOnesMeanSystem) {
    // Matching is exact: "EN" is not "en" and falls back to system, which the Vietnamese LANG
    // turns into "vi". A wrong value is tolerated but not rewritten.
    const struct {
        const char* stored;
        AppLanguage choice;
        const char* code;
    } cases[] = {
        {"en", AppLanguage::en, "en"},         {"vi", AppLanguage::vi, "vi"},
        {"system", AppLanguage::system, "vi"}, {"fr", AppLanguage::system, "vi"},
        {"EN", AppLanguage::system, "vi"},     {"", AppLanguage::system, "vi"},
    };
    for (const auto& c : cases) {
        m_defaults->setString("ZinLanguage", c.stored);
        const auto lang = make({{"LANG", "vi_VN.UTF-8"}});
        EXPECT_EQ(lang->choice(), c.choice) << c.stored;
        EXPECT_EQ(lang->code(), c.code) << c.stored;
        EXPECT_EQ(m_defaults->stringForKey("ZinLanguage"), c.stored) << "left as stored";
    }
    // A value of the wrong type counts as no choice, just like an unknown string.
    m_defaults->setInteger("ZinLanguage", 3);
    EXPECT_EQ(make()->choice(), AppLanguage::system);
}

TEST_F(LangTest, SystemCodeReadsTheLocaleEnvironment) {
    // The rows fix the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. Empty values and C, C.UTF-8 or
    // POSIX are passed over, and the first real entry decides: "fr:vi" gives "en" because French
    // comes first, though "vi" follows and LANG is Vietnamese. With nothing usable the answer is
    // "en".
    const struct {
        Environment environment;
        const char* code;
    } cases[] = {
        {{}, "en"},
        {{{"LANG", "vi_VN.UTF-8"}}, "vi"},
        {{{"LANG", "fr_FR.UTF-8"}}, "en"},
        {{{"LANG", "vi"}}, "vi"},
        {{{"LANGUAGE", "vi:en"}, {"LANG", "en_US.UTF-8"}}, "vi"},
        {{{"LANGUAGE", "fr:vi"}, {"LANG", "vi_VN.UTF-8"}}, "en"},
        {{{"LANGUAGE", ":vi_VN"}}, "vi"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "vi_VN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "vi"},
        {{{"LC_ALL", "C"}, {"LC_MESSAGES", "vi_VN"}, {"LANG", "en_US"}}, "vi"},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "vi_VN.UTF-8"}}, "vi"},
        {{{"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "vi_VN.UTF-8"}}, "en"},
        {{{"LANGUAGE", "C"}, {"LANG", "POSIX"}}, "en"},
    };
    for (const auto& c : cases) {
        // Spells out the variables of the row, since the code alone would not tell which one
        // failed.
        std::string description;
        for (const auto& [name, value] : c.environment) {
            description += name + "=" + value + " ";
        }
        EXPECT_EQ(Lang::systemCode(environmentOf(c.environment)), c.code) << description;
    }
}

TEST_F(LangTest, FrenchSystemResolvesToEnglish) {
    const auto lang = make({{"LANG", "fr_FR.UTF-8"}});
    // The choice stays system although the language in use is English, so no override is written.
    EXPECT_EQ(lang->choice(), AppLanguage::system);
    EXPECT_EQ(lang->code(), "en");
    EXPECT_EQ(lang->translate("Mở bản quay…"), "Open Recording…");
    EXPECT_FALSE(m_defaults->hasObject("AppleLanguages"));
}

TEST_F(LangTest, ChoosingSwitchesStoresAndNotifiesAfterTheSwap) {
    const auto lang = make({{"LANG", "vi_VN.UTF-8"}});
    std::vector<AppLanguage> signalled;
    std::string textSeenBySignal;
    // A connection to a lambda without a context object runs it inside the emitting call. Calling
    // translate from it shows that the new table is in place before the signal goes out and that a
    // slot may look texts up.
    QObject::connect(lang.get(), &Lang::choiceChanged, [&](AppLanguage choice) {
        signalled.push_back(choice);
        textSeenBySignal = lang->translate("Mở bản quay…");
    });

    lang->setChoice(AppLanguage::en);
    EXPECT_EQ(lang->choice(), AppLanguage::en);
    EXPECT_EQ(m_defaults->stringForKey("ZinLanguage"), "en");
    // Stored as a list beside the choice itself; installPlatformTranslations reads this override,
    // as the last test here shows.
    EXPECT_EQ(m_defaults->stringArrayForKey("AppleLanguages"), std::vector<std::string>{"en"});
    EXPECT_EQ(lang->code(), "en");
    EXPECT_EQ(lang->localeName(), "en_US");
    EXPECT_EQ(lang->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(lang->translate("Mở bản quay…"), "Open Recording…");
    // A key without an entry is returned as it is, so a gap in the table shows Vietnamese text
    // rather than nothing.
    EXPECT_EQ(lang->translate("Không có trong bảng"), "Không có trong bảng");
    EXPECT_EQ(signalled, std::vector{AppLanguage::en});
    EXPECT_EQ(textSeenBySignal, "Open Recording…");

    lang->setChoice(AppLanguage::en); // nothing changes: no signal
    EXPECT_EQ(signalled.size(), 1u);

    lang->setChoice(AppLanguage::vi);
    EXPECT_EQ(m_defaults->stringArrayForKey("AppleLanguages"), std::vector<std::string>{"vi"});
    EXPECT_EQ(lang->locale(), QLocale(QLocale::Vietnamese, QLocale::Vietnam));
    EXPECT_EQ(textSeenBySignal, "Mở bản quay…");

    lang->setChoice(AppLanguage::system);
    // Going back to system stores the word "system" but removes the override, so that LANG decides
    // again.
    EXPECT_EQ(m_defaults->stringForKey("ZinLanguage"), "system");
    EXPECT_FALSE(m_defaults->hasObject("AppleLanguages"));
    EXPECT_EQ(lang->code(), "vi");
    EXPECT_EQ(signalled, (std::vector{AppLanguage::en, AppLanguage::vi, AppLanguage::system}));

    // The choice survives a restart.
    lang->setChoice(AppLanguage::en);
    // The second Lang gets the Vietnamese default environment, so "en" can come only from the
    // stored choice.
    EXPECT_EQ(make()->code(), "en");
}

TEST_F(LangTest, MissingOrMalformedTableKeepsVietnamese) {
    for (const std::optional<QByteArray>& table :
         {std::optional<QByteArray>(), std::optional<QByteArray>(R"("Mở bản quay…" = "Open)")}) {
        // First no table at all, then one whose entry lacks its closing semicolon.
        m_table = table;
        const auto lang = make();
        lang->setChoice(AppLanguage::en);
        // The language still counts as English; just the texts fall back to their keys, and
        // placeholders in them are filled as usual.
        EXPECT_EQ(lang->code(), "en");
        EXPECT_EQ(lang->translate("Mở bản quay…"), "Mở bản quay…");
        EXPECT_EQ(lang->translate("Đang xuất… %d%%", std::vector<FormatArg>{42}), "Đang xuất… 42%");
    }
}

TEST_F(LangTest, VietnameseShowsItsWordingAndEnglishItsTranslation) {
    // The wording replaces what Vietnamese shows for a key, not the key: English still finds its
    // entry under the original text. The count key has no wording and so shows itself.
    const auto lang = make({{"LANG", "vi_VN.UTF-8"}}, [] {
        return std::optional<QByteArray>(R"(
"Mở bản quay…" = "Mở một bản quay…";
"Đang xuất… %d%%" = "Đang xuất video… %d%%";
)");
    });
    const struct {
        AppLanguage choice;
        const char* open;
        const char* exporting;
        const char* count;
    } cases[] = {
        {AppLanguage::vi, "Mở một bản quay…", "Đang xuất video… 42%", "2 lần bấm chuột"},
        {AppLanguage::en, "Open Recording…", "Exporting… 42%", "2 clicks"},
        {AppLanguage::system, "Mở một bản quay…", "Đang xuất video… 42%", "2 lần bấm chuột"},
    };
    for (const auto& c : cases) {
        lang->setChoice(c.choice);
        EXPECT_EQ(lang->translate("Mở bản quay…"), c.open) << rawValue(c.choice);
        EXPECT_EQ(lang->translate("Đang xuất… %d%%", std::vector<FormatArg>{42}), c.exporting)
            << rawValue(c.choice);
        EXPECT_EQ(lang->translateCount("%d lần bấm chuột", 2), c.count) << rawValue(c.choice);
    }
    // After three switches the table source was asked for English alone.
    EXPECT_EQ(m_requestedCodes, std::vector<std::string>{"en"})
        << "the wording is read once, not as a language's table";

    // Without a wording, or with a malformed one, every Vietnamese text is its key.
    for (const Lang::WordingSource& none :
         {Lang::WordingSource(), Lang::WordingSource([] { return std::optional<QByteArray>(); }),
          Lang::WordingSource([] { return std::optional<QByteArray>(R"("Mở bản quay…" = ")"); })}) {
        // The three sources are an empty function, one that returns nothing and one whose text
        // lacks a closing quote.
        EXPECT_EQ(make({{"LANG", "vi_VN.UTF-8"}}, none)->translate("Mở bản quay…"), "Mở bản quay…");
    }
}

TEST_F(LangTest, FormattedAndCountForms) {
    const auto lang = make();
    // The vector parameter lets the calls below pass braced lists of mixed types as arguments.
    const auto format = [&](std::string_view key, std::vector<FormatArg> args) {
        return lang->translate(key, args);
    };
    EXPECT_EQ(format("Đang xuất… %d%%", {42}), "Đang xuất… 42%");
    EXPECT_EQ(format("%.1f giây", {2.5}), "2,5 giây");
    // Vietnamese uses one form for every count, so the key itself is filled in.
    EXPECT_EQ(lang->translateCount("%d lần bấm chuột", 1), "1 lần bấm chuột");
    EXPECT_EQ(lang->translateCount("%d lần bấm chuột", 2), "2 lần bấm chuột");

    lang->setChoice(AppLanguage::en);
    EXPECT_EQ(format("Đang xuất… %d%%", {42}), "Exporting… 42%");
    EXPECT_EQ(format("%.1f giây", {2.5}), "2.5 seconds");
    EXPECT_EQ(format("Đã có %@ %@", {"ZinPlio", QString("1.5")}), "ZinPlio 1.5 is available");
    // A count of 1 takes the "#one" entry; 2 and also 0 take the plural.
    EXPECT_EQ(lang->translateCount("%d lần bấm chuột", 1), "1 click");
    EXPECT_EQ(lang->translateCount("%d lần bấm chuột", 2), "2 clicks");
    EXPECT_EQ(lang->translateCount("%d lần bấm chuột", 0), "0 clicks");
    EXPECT_EQ(lang->translateCount("%d lần thử", 1), "1 lần thử") << "no entry: the key";

    // Without a "#one" entry the plural text serves for one too.
    m_table = QByteArray(R"("%d lần bấm chuột" = "%d clicks";)");
    // A new Lang, so that the replaced m_table is the one read.
    const auto plain = make();
    plain->setChoice(AppLanguage::en);
    EXPECT_EQ(plain->translateCount("%d lần bấm chuột", 1), "1 clicks");
}

TEST_F(LangTest, LookupsDuringSwitchesSeeOneTableOrTheOther) {
    const auto lang = make();
    std::atomic<bool> stop = false;
    std::atomic<int> lookups = 0;
    // Needs no lock: the reader thread alone writes it, and this thread looks at it after join.
    std::vector<std::string> unexpected;
    std::thread reader([&] {
        while (!stop) {
            const std::string text = lang->translate("Mở bản quay…");
            // Text and decimal mark must come from the same state. Taking the key from one
            // language and the locale from the other would give "2.5 giây" or "2,5 seconds".
            const std::string formatted = lang->translate("%.1f giây", std::vector<FormatArg>{2.5});
            if (text != "Mở bản quay…" && text != "Open Recording…") {
                unexpected.push_back(text);
            }
            // Never the English text with a Vietnamese decimal comma, or the reverse.
            if (formatted != "2,5 giây" && formatted != "2.5 seconds") {
                unexpected.push_back(formatted);
            }
            ++lookups;
        }
    });
    // Runs until there were at least 200 switches and 200 lookups. With a fixed number of switches
    // the loop could end before the reader had got going.
    for (int i = 0; i < 200 || lookups < 200; ++i) {
        lang->setChoice(i % 2 == 0 ? AppLanguage::en : AppLanguage::vi);
    }
    stop = true;
    reader.join();
    // The message is evaluated only if the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
}

TEST(AppLanguageTest, CasesRawValuesAndTitles) {
    // The order is part of the contract, not just the set of cases.
    EXPECT_EQ(appLanguageAllCases,
              (std::array{AppLanguage::system, AppLanguage::vi, AppLanguage::en}));
    for (AppLanguage language : appLanguageAllCases) {
        EXPECT_EQ(appLanguageFromRawValue(rawValue(language)), language);
        EXPECT_EQ(id(language), rawValue(language));
    }
    EXPECT_EQ(rawValue(AppLanguage::system), "system");
    EXPECT_EQ(title(AppLanguage::vi), "Tiếng Việt");
    EXPECT_EQ(title(AppLanguage::en), "English");
    // Parsing is strict: other case, a region suffix or a trailing space gives nullopt.
    for (const char* other : {"", "System", "vi-VN", "en ", "de"}) {
        EXPECT_EQ(appLanguageFromRawValue(other), std::nullopt) << other;
    }
}

class PlatformTranslationsTest : public testing::Test {
protected:
    void SetUp() override {
        // Also skips the test when the German file is absent: a skip in SetUp keeps the test body
        // from running.
        ASSERT_TRUE(m_dir.isValid());
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath("defaults.json").toStdString());
        // A stand-in Vietnamese Qt translation: Debian ships none, so copy a real one
        // (German) whose texts show whether it was installed.
        const QString german = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm";
        if (!QFile::copy(german, m_dir.filePath("qtbase_vi.qm"))) {
            GTEST_SKIP() << "no " << german.toStdString();
        }
    }

    bool install(Environment environment) {
        // Dereferenced without a check, so the test program must have created its QCoreApplication
        // before this runs.
        QCoreApplication& app = *QCoreApplication::instance();
        return installPlatformTranslations(app, *m_defaults, environmentOf(std::move(environment)),
                                           m_dir.path());
    }

    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
};

TEST_F(PlatformTranslationsTest, FollowsTheStoredOverrideThenTheSystem) {
    // The folder holds only qtbase_vi.qm, so "installed" means "Vietnamese was chosen".
    EXPECT_FALSE(install({{"LANG", "en_US.UTF-8"}}));
    // Checked before the first successful install, since a translator on the application would
    // change this text.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    EXPECT_TRUE(install({{"LANG", "vi_VN.UTF-8"}}));
    // The German word proves that the copied file was loaded, not merely that install returned
    // true.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    // From here the override and LANG disagree, each way round, and the override decides both
    // times.
    m_defaults->setStringArray("AppleLanguages", {"vi"});
    EXPECT_TRUE(install({{"LANG", "en_US.UTF-8"}}));
    m_defaults->setStringArray("AppleLanguages", {"en"});
    EXPECT_FALSE(install({{"LANG", "vi_VN.UTF-8"}}));
}

} // namespace
} // namespace zin
