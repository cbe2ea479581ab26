// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped tables say what is true on a Linux desktop: the keys stay the Vietnamese
// originals, and the Vietnamese wording table gives the texts that name another system's
// keys, menus and settings their Linux form.
#include "base/Bundle.h"
#include "base/UserDefaults.h"
#include "i18n/Lang.h"
#include "i18n/StringsFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zin {
namespace {

StringsTable shipped(std::string_view code) {
    const std::optional<QByteArray> bytes =
        Bundle::main().localizedResource("Localizable", "strings", code);
    if (!bytes) {
        ADD_FAILURE() << "no compiled-in " << code << ".lproj/Localizable.strings";
        return {};
    }
    std::optional<StringsTable> table = StringsFile::parse(*bytes);
    if (!table || table->empty()) {
        ADD_FAILURE() << "the " << code << " table does not parse";
        return {};
    }
    return *table;
}

// What only another system has: its name, its modifier symbols, its settings app, its
// menu bar. None of these may reach the user from either table.
const std::vector<std::string> foreignWords{
    "macOS", "⌃", "⌥", "⌘", "System Settings", "menu bar", "Cài đặt hệ thống", "thanh menu"};

bool namesForeignSystem(const std::string& text) {
    for (const std::string& word : foreignWords) {
        if (text.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(LinuxWording, NoShownTextNamesAnotherSystem) {
    const StringsTable english = shipped("en");
    const StringsTable vietnamese = shipped("vi");
    for (const auto& [key, value] : english) {
        EXPECT_FALSE(namesForeignSystem(value)) << "en: " << value;
        // A key that names another system is shown in Vietnamese only through its wording.
        if (namesForeignSystem(key)) {
            EXPECT_TRUE(vietnamese.contains(key)) << "no Vietnamese wording for: " << key;
        }
    }
    for (const auto& [key, value] : vietnamese) {
        EXPECT_FALSE(namesForeignSystem(value)) << "vi: " << value;
        EXPECT_TRUE(english.contains(key)) << "a wording for a key nobody looks up: " << key;
        EXPECT_NE(value, key) << "a wording that changes nothing: " << key;
    }
}

// The store on the shipped tables: with Vietnamese chosen the keys give the Linux
// wording, with English the English Linux wording.
TEST(LinuxWording, BothLanguagesGiveTheLinuxFacts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UserDefaults defaults(dir.filePath("defaults.json").toStdString());
    Lang lang(
        defaults,
        [](std::string_view code) {
            return Bundle::main().localizedResource("Localizable", "strings", code);
        },
        [](const char*) -> std::optional<std::string> { return std::nullopt; });

    struct Case {
        const char* key;
        std::vector<std::string> vietnamese; // what the Vietnamese text must say
        std::vector<std::string> english;
    };
    const Case cases[] = {
        {"Quay cả màn hình (⌃⌥R)",
         {"Quay cả màn hình", "Ctrl+Alt+R"},
         {"Record Entire Screen", "Ctrl+Alt+R"}},
        {"Bấm biểu tượng ZinPlio trên thanh menu hoặc ⌃⌥R để bắt đầu quay.",
         {"khay hệ thống", "Ctrl+Alt+R"},
         {"system tray", "Ctrl+Alt+R"}},
        {"Menu và hộp thoại của macOS đổi ngôn ngữ sau khi mở lại app.",
         {"Hộp chọn tệp", "mở lại ZinPlio"},
         {"File dialogs", "reopened"}},
        {"Mở Cài đặt hệ thống > Quyền riêng tư & Bảo mật > Quay màn hình, bật ZinPlio, rồi mở lại "
         "ZinPlio. Sau khi cập nhật app, macOS có thể hỏi lại quyền này.",
         {"Wayland", "X11", "không cần cấp quyền"},
         {"Wayland", "X11", "no permission is needed"}},
        {"Mở Cài đặt hệ thống > Quyền riêng tư & Bảo mật > Micro và bật ZinPlio.",
         {"cài đặt âm thanh", "tắt tiếng", "quyền riêng tư"},
         {"sound settings", "muted", "privacy settings"}},
        {"ZinPlio chưa được dùng micro. Bật ZinPlio trong Cài đặt hệ thống > Quyền riêng tư & Bảo "
         "mật > Micro, hoặc tắt “Thu tiếng micro”.",
         {"cài đặt âm thanh", "tắt tiếng", "“Thu tiếng micro”"},
         {"sound settings", "muted", "“Record Microphone”"}},
    };
    for (const auto& [choice, pick] : {std::pair{AppLanguage::vi, &Case::vietnamese},
                                       std::pair{AppLanguage::en, &Case::english}}) {
        lang.setChoice(choice);
        for (const auto& c : cases) {
            const std::string text = lang.translate(c.key);
            EXPECT_FALSE(namesForeignSystem(text)) << rawValue(choice) << ": " << text;
            for (const std::string& fact : c.*pick) {
                EXPECT_NE(text.find(fact), std::string::npos)
                    << rawValue(choice) << ": \"" << text << "\" does not say \"" << fact << "\"";
            }
        }
    }
    // Keys with no Linux wording still show themselves in Vietnamese.
    lang.setChoice(AppLanguage::vi);
    EXPECT_EQ(lang.translate("Mở bản quay…"), "Mở bản quay…");
}

} // namespace
} // namespace zin
