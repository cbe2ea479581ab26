// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/LanguageMenu.h"

#include "i18n/Lang.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zin {
namespace {

// Widgets need a display; without one they render offscreen. Set before main() makes
// the application object.
const bool offscreenWithoutDisplay = [] {
    // The final 0 tells setenv not to overwrite, so a platform chosen by whoever runs the tests
    // still wins.
    if (std::getenv("DISPLAY") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    return true;
}();

QString qs(const char* s) {
    return QString::fromUtf8(s);
}

// One menu line as the user reads it.
struct Entry {
    // Stays empty for a separator, because entries() drops whatever text the action carries.
    QString text;
    bool separator = false;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    // Compares all five fields, so a wrong enabled or check state fails a test just as a wrong
    // text does.
    bool operator==(const Entry&) const = default;
};

// Lets gtest print a failed comparison in readable form: a checked choice shows as "English [x]",
// a disabled heading as "Language [off]", a separator as "----".
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << (e.separator ? "----" : e.text.toStdString()) << (e.enabled ? "" : " [off]")
               << (e.checkable ? (e.checked ? " [x]" : " [ ]") : "");
}

// Takes a snapshot in menu order. It holds copies, so a list taken before a language switch does
// not follow the menu afterwards.
std::vector<Entry> entries(const LanguageMenu& menu) {
    std::vector<Entry> out;
    for (const QAction* a : menu.menu()->actions()) {
        out.push_back({a->isSeparator() ? QString() : a->text(), a->isSeparator(), a->isEnabled(),
                       a->isCheckable(), a->isChecked()});
    }
    return out;
}

// Matches the text as currently shown, so after a switch the caller must ask in the new language.
// Gives null when nothing matches, hence the ASSERT_NE before a result is used.
QAction* item(const LanguageMenu& menu, const char* text) {
    for (QAction* a : menu.menu()->actions()) {
        if (a->text() == qs(text)) {
            return a;
        }
    }
    return nullptr;
}

// Sets the process's language variables for one test and restores the store's choice.
class LanguageMenuTest : public ::testing::Test {
protected:
    // Clears the variables after saving them, so a test sees just the language it sets itself and
    // not that of the developer's session.
    void SetUp() override {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(name);
            // The value is copied because a later setenv or unsetenv may invalidate the pointer
            // from getenv. An empty optional records "was not set", which differs from "set to an
            // empty string".
            m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        // Comes after the variables are back, so the store returns to "system" under the original
        // environment. It ends there whatever choice it held before the test.
        Lang::shared().setChoice(AppLanguage::system);
    }

private:
    // The names point to string literals, so the pointers stay valid until TearDown. gtest makes a
    // new fixture for each test, so the list starts empty.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(LanguageMenuTest, ListsTheChoicesWithTheCheckOnTheStoredOne) {
    ::setenv("LANG", "vi_VN.UTF-8", 1);
    // The variable is set before the choice, and the menu is built last, so both start from the
    // Vietnamese environment.
    Lang::shared().setChoice(AppLanguage::system);
    LanguageMenu menu;
    // The system's language is Vietnamese: the label names it, the check is on "system".
    EXPECT_EQ(menu.text(), qs("Tiếng Việt"));
    EXPECT_EQ(menu.toolTip(), qs("Ngôn ngữ"));
    // Fields run text, separator, enabled, checkable, checked. The heading and the closing note
    // are plain disabled lines; of the three choices just one carries the check.
    const std::vector<Entry> expected{
        {qs("Ngôn ngữ"), false, false, false, false},
        {qs("Theo hệ thống"), false, true, true, true},
        {qs("Tiếng Việt"), false, true, true, false},
        {qs("English"), false, true, true, false},
        {QString(), true, true, false, false},
        {qs("Hộp chọn tệp và các nút như “OK”, “Huỷ” đổi ngôn ngữ sau khi mở lại ZinPlio."), false,
         false, false, false},
    };
    EXPECT_EQ(entries(menu), expected);

    // A switch made elsewhere (the tray menu) shows here at once.
    Lang::shared().setChoice(AppLanguage::vi);
    ASSERT_NE(item(menu, "Tiếng Việt"), nullptr);
    EXPECT_TRUE(item(menu, "Tiếng Việt")->isChecked());
    ASSERT_NE(item(menu, "Theo hệ thống"), nullptr);
    EXPECT_FALSE(item(menu, "Theo hệ thống")->isChecked());
    // The label does not change here, since "system" already resolved to Vietnamese; only the
    // check moves.
    EXPECT_EQ(menu.text(), qs("Tiếng Việt"));
}

// German is not among the menu's choices, so "system" resolves to English and the menu's own texts
// are English too.
TEST_F(LanguageMenuTest, TheLabelNamesTheLanguageSystemResolvesTo) {
    ::setenv("LANG", "de_DE.UTF-8", 1);
    Lang::shared().setChoice(AppLanguage::system);
    LanguageMenu menu;
    EXPECT_EQ(menu.text(), "English");
    ASSERT_NE(item(menu, "System Default"), nullptr);
    EXPECT_TRUE(item(menu, "System Default")->isChecked());
}

TEST_F(LanguageMenuTest, PickingAnItemSwitchesTheStoreAndEveryTextOfTheMenu) {
    ::setenv("LANG", "vi_VN.UTF-8", 1);
    Lang::shared().setChoice(AppLanguage::vi);
    LanguageMenu menu;

    ASSERT_NE(item(menu, "English"), nullptr);
    // trigger() takes the same path as a click. The item is looked up by text each time, so the
    // test does not depend on the menu keeping its action objects across a switch.
    item(menu, "English")->trigger();
    EXPECT_EQ(Lang::shared().choice(), AppLanguage::en);
    EXPECT_EQ(Lang::shared().code(), "en");
    EXPECT_EQ(menu.text(), "English");
    EXPECT_EQ(menu.toolTip(), "Language");
    const std::vector<Entry> expected{
        {"Language", false, false, false, false},
        {"System Default", false, true, true, false},
        {qs("Tiếng Việt"), false, true, true, false},
        {"English", false, true, true, true},
        {QString(), true, true, false, false},
        {"File dialogs and buttons such as “OK” and “Cancel” switch language after ZinPlio is "
         "reopened.",
         false, false, false, false},
    };
    EXPECT_EQ(entries(menu), expected);

    // Picking the current choice again keeps its check.
    ASSERT_NE(item(menu, "English"), nullptr);
    // trigger() on a lone checkable action would toggle it off, so this fails if nothing holds the
    // check on the current choice.
    item(menu, "English")->trigger();
    EXPECT_EQ(entries(menu), expected);

    // Back to the system's choice, which is Vietnamese here.
    ASSERT_NE(item(menu, "System Default"), nullptr);
    // The item is still found by its English name; the same choice must answer to its Vietnamese
    // name once this has run.
    item(menu, "System Default")->trigger();
    EXPECT_EQ(Lang::shared().choice(), AppLanguage::system);
    EXPECT_EQ(menu.text(), qs("Tiếng Việt"));
    ASSERT_NE(item(menu, "Theo hệ thống"), nullptr);
    EXPECT_TRUE(item(menu, "Theo hệ thống")->isChecked());
    EXPECT_EQ(menu.toolTip(), qs("Ngôn ngữ"));
}

TEST_F(LanguageMenuTest, ItIsABorderlessPullDownSizedToItsContent) {
    Lang::shared().setChoice(AppLanguage::en);
    LanguageMenu menu;
    EXPECT_TRUE(menu.autoRaise());
    EXPECT_EQ(menu.popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(menu.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(menu.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_FALSE(menu.icon().isNull());
    // The longer name needs the wider button.
    const int englishWidth = menu.sizeHint().width();
    // The same button is measured again, so its size hint has to follow the new label without
    // being rebuilt.
    Lang::shared().setChoice(AppLanguage::vi);
    EXPECT_GT(menu.sizeHint().width(), englishWidth);
}

} // namespace
} // namespace zin
