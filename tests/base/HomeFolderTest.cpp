// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/HomeFolder.h"
#include "base/UserDefaults.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zin {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable (none: unsets it) until the end of the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value)
        : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

fs::path passwordHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? fs::path(entry->pw_dir) : fs::path();
}

// An unset, empty or relative HOME would put the settings and recordings at the file
// system's root or under the current folder (or, for the settings, in a shared
// temporary folder another user can fill first): the password database's home is
// taken instead, and a relative XDG_CONFIG_HOME is ignored.
TEST(HomeFolder, AnUnusableHomeVariableGivesThePasswordDatabasesHome) {
    const fs::path real = passwordHome();
    ASSERT_TRUE(real.is_absolute()) << "the test's user has no home in the password database";
    const struct {
        std::optional<std::string> home;
        std::optional<std::string> config;
        fs::path expected;
    } cases[] = {
        {std::nullopt, std::nullopt, real},
        {"", std::nullopt, real},
        {"relative/home", "relative/config", real},
        {"/home/someone", std::nullopt, "/home/someone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)"));
        const ScopedVariable home("HOME", c.home);
        const ScopedVariable config("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(homeFolder(), c.expected);
        EXPECT_EQ(UserDefaults::standardPath(),
                  c.expected / ".config" / "ZinPlio" / "defaults.json");
        settleHomeVariable();
        EXPECT_EQ(fs::path(std::getenv("HOME")), c.expected);
    }
}

} // namespace
} // namespace zin
