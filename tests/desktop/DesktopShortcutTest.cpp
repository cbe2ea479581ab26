// SPDX-License-Identifier: GPL-3.0-or-later
// GNOME's custom shortcuts through the real `gsettings` tool and schemas, kept in a
// key file of a temporary configuration folder (GSETTINGS_BACKEND=keyfile), so the
// test never touches a real desktop's settings.
#include "desktop/DesktopShortcut.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zin {
namespace {

namespace DS = DesktopShortcut;

const std::string kFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first, it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first);
            }
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

class DesktopShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_config.isValid());
        m_env.set("GSETTINGS_BACKEND", "keyfile");
        m_env.set("XDG_CONFIG_HOME", m_config.path().toStdString());
        m_env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    }

    static void gsettingsSet(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("gsettings"), QStringList{QStringLiteral("set")} + arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    QTemporaryDir m_config;
    ScopedEnvironment m_env;
};

TEST_F(DesktopShortcutTest, AddsBesideTheUsersOwnShortcutsAndReadsBackEveryValueExactly) {
    ASSERT_TRUE(DS::available()) << "GNOME's media-keys schemas are not installed";
    EXPECT_TRUE(DS::customBindings().empty());

    // The user's own shortcut at custom0 stays, and ours takes the next free path.
    const std::string theirs = kFolder + "custom0/";
    gsettingsSet(
        {QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") +
             QString::fromStdString(theirs),
         QStringLiteral("command"), QStringLiteral("'gnome-terminal'")});
    gsettingsSet({QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                  QStringLiteral("custom-keybindings"),
                  QString::fromStdString("['" + theirs + "']")});

    EXPECT_EQ(DS::add("ZinPlio", "zinplio --toggle-recording", DS::hotKeyBinding), std::nullopt);
    // Quotes and backslashes reach the settings as they are, never as GVariant syntax.
    const std::string odd = R"('/opt/it's \ here/zinplio' --toggle-recording "x")";
    EXPECT_EQ(DS::add("Rec 'n' \"quote\"", odd, "<Super>F9"), std::nullopt);

    const std::vector<DS::Binding> bindings = DS::customBindings();
    const std::vector<DS::Binding> expected{
        {theirs, "", "gnome-terminal", ""},
        {kFolder + "custom1/", "ZinPlio", "zinplio --toggle-recording", "<Control><Alt>r"},
        {kFolder + "custom2/", "Rec 'n' \"quote\"", odd, "<Super>F9"},
    };
    EXPECT_EQ(bindings, expected);
    ASSERT_EQ(bindings.size(), 3u);
    EXPECT_FALSE(DS::togglesRecording(bindings[0]));
    EXPECT_TRUE(DS::togglesRecording(bindings[1]));

    // Not a GNOME session: nothing is offered there.
    m_env.set("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_FALSE(DS::available());
}

TEST(DesktopShortcutText, CommandsAndLiteralsAreReadAsTheDesktopReadsThem) {
    const std::vector<std::pair<std::string, bool>> commands{
        {"zinplio --toggle-recording", true},
        {"/usr/bin/zinplio --toggle-recording", true},
        {"'/opt/my apps/zinplio' --toggle-recording", true},
        {"\"/opt/a\\\"b/zinplio\"   --toggle-recording", true},
        {"zinplio", false},
        {"zinplio-record --toggle-recording", false},
        {"'zinplio --toggle-recording'", false}, // one word: a program by that name
        {"", false},
    };
    for (const auto& [command, toggles] : commands) {
        EXPECT_EQ(DS::togglesRecording({"", "", command, ""}), toggles) << command;
    }

    const std::vector<std::pair<std::string, std::optional<std::string>>> literals{
        {"'plain'", "plain"},      {R"('it\'s \\ fine')", R"(it's \ fine)"},
        {R"("it's")", "it's"},     {"'unterminated", std::nullopt},
        {"'a' 'b'", std::nullopt}, {"bare", std::nullopt},
    };
    for (const auto& [text, value] : literals) {
        EXPECT_EQ(DS::parseString(text), value) << text;
        if (value) {
            EXPECT_EQ(DS::parseString(DS::quoteString(*value)), value) << text;
        }
    }
    // The command for this very program: its path, then the flag.
    const std::string command = DS::toggleCommand();
    EXPECT_TRUE(command.ends_with(" --toggle-recording")) << command;
    EXPECT_NE(command.find("test_desktop"), std::string::npos) << command;
}

} // namespace
} // namespace zin
