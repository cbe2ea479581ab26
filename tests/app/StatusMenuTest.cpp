// SPDX-License-Identifier: GPL-3.0-or-later
// The status menu: its items, check marks and enabled states, and what its actions do.
#include "FakeServices.h"

#include "app/PlioApp.h"
#include "base/UserDefaults.h"
#include "i18n/AppLanguage.h"
#include "i18n/L.h"
#include "i18n/Lang.h"
#include "recording/PlioError.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace zin {
namespace {

using namespace std::chrono_literals;
using test::FakeWorld;

// Drives the tray menu against a FakeWorld and reads the outcome from rebuilt menus, the stored
// defaults and what the fake recorded. A test first adjusts the fake, then calls launch(), and
// only then builds menus or triggers items, because app is null before that. Items are found by
// their translated text, so lookups depend on the language held by Lang::shared(), which all tests
// in the process share. Effects that arrive later are awaited with QTest::qWaitFor, which keeps
// the event loop running; the others are checked straight after the trigger.
class StatusMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        // Process id plus a per-process counter keeps parallel runs and successive tests apart:
        // the third test in process 4242 gets plio-menu-4242-3.
        m_dir = std::filesystem::temp_directory_path() /
                ("plio-menu-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(m_dir);
        defaults = std::make_unique<UserDefaults>(m_dir / "defaults.json");
        world = std::make_shared<FakeWorld>(m_dir);
        // Remembered here because the choice lives in a process-wide object; TearDown puts it back
        // so a language test cannot change the titles later tests look up.
        m_language = Lang::shared().choice();
    }
    void TearDown() override {
        // The app was built from defaults and world and works in m_dir, so it goes first, while
        // all of them still exist.
        app.reset();
        Lang::shared().setChoice(m_language);
        // With an error code, remove_all reports a failure instead of throwing, so a leftover
        // folder does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    PlioApp& launch() {
        app = std::make_unique<PlioApp>(world->services(10ms), *defaults);
        app->launch();
        return *app;
    }

    // Returns the first item whose text matches exactly, or null. Only the top level is searched,
    // not submenus, and the pointer must not be used after the menu is gone.
    static QAction* find(QMenu& menu, const std::string& title) {
        for (QAction* action : menu.actions()) {
            if (action->text() == QString::fromStdString(title)) {
                return action;
            }
        }
        return nullptr;
    }

    // Builds a fresh menu and triggers the item with `title`.
    void choose(const std::string& title) {
        std::unique_ptr<QMenu> menu = app->buildMenu();
        QAction* action = find(*menu, title);
        // A failed ASSERT returns from choose() only, so the calling test carries on with its next
        // line.
        ASSERT_NE(action, nullptr) << title;
        // The menu is destroyed on return, so callers check the result through the app, the
        // defaults or the world.
        action->trigger();
    }

    std::filesystem::path m_dir;
    AppLanguage m_language = AppLanguage::system;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeWorld> world;
    std::unique_ptr<PlioApp> app;
};

TEST_F(StatusMenuTest, ItemsInOrderWithTheUpdateItemsBeforeAbout) {
    launch();
    std::unique_ptr<QMenu> menu = app->buildMenu();
    std::vector<std::string> titles;
    for (QAction* action : menu->actions()) {
        titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    const std::vector<std::string> expected{L("Quay cả màn hình (⌃⌥R)"),
                                            L("Quay một cửa sổ…"),
                                            L("Thu tiếng hệ thống"),
                                            L("Thu tiếng micro"),
                                            "---",
                                            L("Sửa bản quay gần nhất"),
                                            L("Mở bản quay khác…"),
                                            L("Mở thư mục bản quay"),
                                            "---",
                                            L("Mở cùng máy"),
                                            L("Ngôn ngữ"),
                                            "Check for updates",
                                            L("Giới thiệu ZinPlio %@", std::string("2.4.1")),
                                            L("Thoát ZinPlio")};
    EXPECT_EQ(titles, expected);
    QAction* quit = find(*menu, L("Thoát ZinPlio"));
    ASSERT_NE(quit, nullptr);
    EXPECT_TRUE(quit->shortcut().isEmpty()) << "a key that does nothing in a tray menu";
}

TEST_F(StatusMenuTest, AboutItemWithoutVersionEndsAfterTheName) {
    world->version = "";
    launch();
    std::unique_ptr<QMenu> menu = app->buildMenu();
    EXPECT_NE(find(*menu, L("Giới thiệu ZinPlio %@", std::string())), nullptr);
    choose(L("Giới thiệu ZinPlio %@", std::string()));
    EXPECT_EQ(world->abouts, 1);
}

TEST_F(StatusMenuTest, FirstRunChecksSystemAudioOnlyAndTogglesFlipTheStoredChoice) {
    launch();
    {
        // The scope drops this menu before the toggles; its check marks are not looked at again,
        // and later checks build new ones.
        std::unique_ptr<QMenu> menu = app->buildMenu();
        EXPECT_TRUE(find(*menu, L("Thu tiếng hệ thống"))->isChecked());
        EXPECT_FALSE(find(*menu, L("Thu tiếng micro"))->isChecked());
        EXPECT_FALSE(find(*menu, L("Mở cùng máy"))->isChecked());
    }
    choose(L("Thu tiếng hệ thống"));
    // Checked besides the value, so that the false on the next line is known to be a stored choice
    // and not an absent key.
    EXPECT_TRUE(defaults->hasObject("recordSystemAudio"));
    EXPECT_FALSE(defaults->boolForKey("recordSystemAudio"));
    // Index 2 is the system audio item, after the two recording items at 0 and 1. The temporary
    // menu lives until the end of the statement, long enough for isChecked().
    EXPECT_FALSE(app->buildMenu()->actions().at(2)->isChecked());
    choose(L("Thu tiếng hệ thống"));
    EXPECT_TRUE(defaults->boolForKey("recordSystemAudio"));
    EXPECT_TRUE(app->buildMenu()->actions().at(2)->isChecked());
}

TEST_F(StatusMenuTest, MicrophoneSwitchAsksForAccessOnlyWhenTurningOn) {
    launch();
    choose(L("Thu tiếng micro"));
    // Turning on is awaited because the choice is stored only after the access request is
    // answered; turning off below is expected to take effect at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return defaults->boolForKey("recordMic"); }, 5000));
    EXPECT_TRUE(find(*app->buildMenu(), L("Thu tiếng micro"))->isChecked());
    choose(L("Thu tiếng micro"));
    EXPECT_FALSE(defaults->boolForKey("recordMic"));
    // One request after an on and an off shows that switching off did not ask again.
    EXPECT_EQ(world->microphoneRequests(), 1);
    EXPECT_TRUE(world->alerts.empty());
}

TEST_F(StatusMenuTest, RefusedMicrophoneStaysOffAndAlertsEachTime) {
    world->microphoneGranted = false;
    launch();
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        choose(L("Thu tiếng micro"));
        // Attempts count from 1 to match the total of alerts: one after the first try, two after
        // the second. Equality also means a try that raised two alerts together would time out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return world->alerts.size() == attempt; }, 5000));
        EXPECT_EQ(world->alerts.back().message, L("ZinPlio cần quyền dùng micro"));
        EXPECT_FALSE(defaults->boolForKey("recordMic"));
    }
    EXPECT_FALSE(find(*app->buildMenu(), L("Thu tiếng micro"))->isChecked());
}

TEST_F(StatusMenuTest, LatestRecordingItemFollowsTheRecordingsFolder) {
    launch();
    EXPECT_FALSE(find(*app->buildMenu(), L("Sửa bản quay gần nhất"))->isEnabled());

    world->latest = m_dir / "2026-12-16 09.00.00";
    QAction* latest = nullptr;
    // Held in a variable because the action found in it is used over several statements.
    std::unique_ptr<QMenu> menu = app->buildMenu();
    latest = find(*menu, L("Sửa bản quay gần nhất"));
    ASSERT_TRUE(latest->isEnabled());
    latest->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world->editorShown.empty(); }, 5000));
    // Exactly one load, of exactly this folder.
    EXPECT_EQ(world->loads(), std::vector<std::filesystem::path>{*world->latest});
    ASSERT_TRUE(world->editorShown[0].has_value());
    EXPECT_EQ(world->editorShown[0]->folder, *world->latest);
}

TEST_F(StatusMenuTest, LoadFailureAlertsWithoutEndingARunningRecording) {
    // Throws for whatever path is given, so the folder opened below need not exist.
    world->load = [](const std::filesystem::path&) -> PlioRecording {
        throw PlioError(L("Không thấy video.mov trong thư mục này."));
    };
    launch();
    app->startDisplayAction();
    // The recording must be under way before the load fails, or the phase checks at the end would
    // prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->phase() == PlioApp::Phase::recording; }, 5000));
    app->open(m_dir / "broken");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world->alerts.empty(); }, 5000));
    EXPECT_EQ(world->alerts[0].message, L("Không quay được"));
    EXPECT_EQ(world->alerts[0].informative, L("Không thấy video.mov trong thư mục này."));
    EXPECT_EQ(app->phase(), PlioApp::Phase::recording);
    EXPECT_TRUE(app->isTicking());
    EXPECT_EQ(world->stops(), 0);
    EXPECT_TRUE(world->editorShown.empty());
}

TEST_F(StatusMenuTest, OpenOtherShowsTheEmptyEditorThenTheChooser) {
    launch();
    choose(L("Mở bản quay khác…"));
    // Read without waiting, so the editor has to be shown within the trigger itself; the entry
    // without a value is the empty editor.
    ASSERT_EQ(world->editorShown.size(), 1u);
    EXPECT_FALSE(world->editorShown[0].has_value());
    EXPECT_EQ(world->chooseRequests, 1);
}

TEST_F(StatusMenuTest, RevealFolderCreatesTheRootAndOpensIt) {
    launch();
    const std::filesystem::path root = m_dir / "Recordings";
    // The root must be missing at first, otherwise finding it afterwards would not show that the
    // action created it.
    ASSERT_FALSE(std::filesystem::exists(root));
    choose(L("Mở thư mục bản quay"));
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(world->foldersOpened, std::vector<std::filesystem::path>{root});
}

TEST_F(StatusMenuTest, LoginItemCheckFollowsTheServiceAndToggles) {
    launch();
    choose(L("Mở cùng máy"));
    EXPECT_EQ(world->loginSet, std::vector<bool>{true});
    EXPECT_TRUE(find(*app->buildMenu(), L("Mở cùng máy"))->isChecked());
    choose(L("Mở cùng máy"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(world->loginSet, (std::vector<bool>{true, false}));
}

TEST_F(StatusMenuTest, LanguageSubmenuMarksExactlyTheCurrentChoice) {
    launch();
    for (AppLanguage language : appLanguageAllCases) {
        // Set before the menu is built, since the titles, and the lookup of the submenu below,
        // follow the current language.
        Lang::shared().setChoice(language);
        std::unique_ptr<QMenu> menu = app->buildMenu();
        QAction* submenuItem = find(*menu, L("Ngôn ngữ"));
        ASSERT_NE(submenuItem, nullptr);
        ASSERT_NE(submenuItem->menu(), nullptr);
        const QList<QAction*> items = submenuItem->menu()->actions();
        // Stops here on a different count, because the loop uses the same index for the items and
        // for appLanguageAllCases.
        ASSERT_EQ(items.size(), qsizetype(appLanguageAllCases.size()));
        int checked = 0;
        for (int i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->text().toStdString(), title(appLanguageAllCases[std::size_t(i)]));
            if (items[i]->isChecked()) {
                ++checked;
                EXPECT_EQ(items[i]->data().toString().toStdString(), rawValue(language));
            }
        }
        // Rules out both no mark and several; the check inside the loop ties the marked row to the
        // current language.
        EXPECT_EQ(checked, 1);
    }
}

TEST_F(StatusMenuTest, ChoosingALanguageSetsItAndUnknownValuesAreIgnored) {
    launch();
    Lang::shared().setChoice(AppLanguage::system);
    std::unique_ptr<QMenu> menu = app->buildMenu();
    QMenu* languages = find(*menu, L("Ngôn ngữ"))->menu();
    languages->actions().at(2)->trigger();
    EXPECT_EQ(Lang::shared().choice(), AppLanguage::en);
    app->setLanguage(QStringLiteral("klingon"));
    // A number is not a language value either, so the choice stays at en, as it does after the
    // unknown string.
    app->setLanguage(QVariant(2));
    EXPECT_EQ(Lang::shared().choice(), AppLanguage::en);
    app->setLanguage(QStringLiteral("vi"));
    EXPECT_EQ(Lang::shared().choice(), AppLanguage::vi);
}

TEST_F(StatusMenuTest, ClickOnTheTrayIconOpensTheMenu) {
    launch();
    QSignalSpy menus(app.get(), &PlioApp::menuShown);
    QMenu* shown = nullptr;
    QObject::connect(app.get(), &PlioApp::menuShown, [&](QMenu* menu) { shown = menu; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Until the tray has embedded it, the icon sits unmapped at the origin.
            const QRect icon = app->statusItem()->geometry();
            return QSystemTrayIcon::isSystemTrayAvailable() && icon.isValid() && !icon.isEmpty() &&
                   icon.topLeft() != QPoint(0, 0);
        },
        5000));
    // Read only after the wait above, when the geometry is the icon's real place on screen.
    const QPoint centre = app->statusItem()->geometry().center();
    // Right and left button alike.
    for (const char* button : {"3", "1"}) {
        const int before = menus.count();
        // Blocks until xdotool exits and gives a negative code if it cannot be started. The click
        // itself is handled once the wait below runs the event loop.
        const int exitCode = QProcess::execute(
            QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
             QStringLiteral("click"), QString::fromLatin1(button)});
        ASSERT_EQ(exitCode, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menus.count() == before + 1; }, 5000))
            << "button " << button << " at " << centre.x() << "," << centre.y();
        QPointer<QMenu> menu = shown;
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
        // Closed so that the next button starts without an open menu and has to bring up its own.
        menu->close();
    }
}

} // namespace
} // namespace zin
