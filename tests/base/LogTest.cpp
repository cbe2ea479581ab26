// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Log.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace zin {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file can't be opened, so a missing log shows up as a failed
// search in the caller.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. If stat
// fails, the test is marked failed and the zeroed struct gives mode 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets an environment variable for the scope; the one before comes back after.
class ScopedEnv {
public:
    // A null value unsets the variable, which is not the same as setting it to "".
    ScopedEnv(const char* name, const char* value)
        : m_name(name) {
        // The old value is copied before the change, since setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // An empty optional means the variable was not set before, so it is removed again instead
        // of being left as an empty string.
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so the tests of this fixture don't share a folder.
        // The seed can repeat between runs, which is why leftovers are removed first.
        m_dir = fs::temp_directory_path() /
                ("zin-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        Log::uninstallFile();
        // Filter rules belong to the whole process and would otherwise carry over into the next
        // test, which may count on the quiet defaults.
        QLoggingCategory::setFilterRules(QString());
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
};

TEST_F(LogTest, CategoriesAreQuietUntilVerbose) {
    const QLoggingCategory* categories[] = {&lcApp(),         &lcBackends(), &lcBackendsPortal(),
                                            &lcBackendsX11(), &lcCapture(),  &lcRender(),
                                            &lcEditor(),      &lcMedia(),    &lcRecording()};
    for (const QLoggingCategory* category : categories) {
        SCOPED_TRACE(category->categoryName());
        EXPECT_TRUE(QByteArray(category->categoryName()).startsWith("zinplio."));
        EXPECT_FALSE(category->isDebugEnabled());
        EXPECT_FALSE(category->isInfoEnabled());
        EXPECT_TRUE(category->isWarningEnabled());
    }
    Log::setVerbose();
    for (const QLoggingCategory* category : categories) {
        SCOPED_TRACE(category->categoryName());
        EXPECT_TRUE(category->isDebugEnabled());
        EXPECT_TRUE(category->isInfoEnabled());
    }
    // Qt's own categories stay as they were.
    EXPECT_FALSE(QLoggingCategory("qt.widgets.test").isDebugEnabled());
}

TEST_F(LogTest, FileTakesWhatPassesTheFilters) {
    const fs::path path = m_dir / "ZinPlio" / "zinplio.log";
    // A local object, so uninstallFile() has to come before the end of the test, while the
    // installed file still exists.
    Log::File file(path);
    Log::installFile(file);
    qCWarning(lcCapture, "the writer fell behind");
    // This message and the next both contain "quiet", so a single search below shows that neither
    // got through before setVerbose().
    qCDebug(lcCapture, "quiet by default");
    qCInfo(lcBackendsPortal, "quiet too");
    Log::setVerbose();
    qCInfo(lcBackendsPortal, "negotiated %dx%d", 640, 480);
    // A message with a line break becomes two lines in the file, each with its own time, level and
    // category.
    qCDebug(lcRender, "two\nlines");
    Log::uninstallFile();
    qCWarning(lcCapture, "after the handler is gone");

    const std::string text = contents(path);
    EXPECT_NE(text.find(" W zinplio.capture: the writer fell behind\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" I zinplio.backends.portal: negotiated 640x480\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" D zinplio.render: two\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" D zinplio.render: lines\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("quiet"), std::string::npos) << text;
    EXPECT_EQ(text.find("after the handler"), std::string::npos) << text;
    // Each line starts with its UTC time ("2027-01-03T20:49:56.123Z").
    ASSERT_GE(text.size(), 25u);
    // The time takes 24 characters: the first dash is at index 4, the T at 10 and the closing Z at
    // 23.
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text[23], 'Z');
}

TEST_F(LogTest, FileIsTheOwnersOnly) {
    // With no umask to help, the narrow modes below can only come from Log::File itself. The mask
    // belongs to the whole process, so it is put back at the end.
    const mode_t oldMask = ::umask(0);
    const fs::path path = m_dir / "new" / "zinplio.log";
    {
        Log::File file(path);
        file.write(QtWarningMsg, "zinplio.app", QStringLiteral("hello"));
    }
    EXPECT_EQ(modeOf(path), 0600u);
    // The folder "new" didn't exist: opening the file created it, closed to others as well.
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    // A file left readable by others (an older build, a copy) is narrowed when opened.
    const fs::path wide = m_dir / "wide.log";
    std::ofstream(wide) << "old\n";
    // Set explicitly, because with a umask of 0 the stream above creates the file as 0666.
    fs::permissions(wide, fs::perms(0644));
    { Log::File file(wide); }
    EXPECT_EQ(modeOf(wide), 0600u);
    ::umask(oldMask);
}

TEST_F(LogTest, FileRotatesPastItsLimit) {
    const mode_t oldMask = ::umask(0);
    const fs::path path = m_dir / "zinplio.log";
    const fs::path older = m_dir / "zinplio.log.1";
    // A line takes at least 115 bytes here (24 for the time, 60 of padding, the rest level,
    // category and text), so at most three fit. Twenty messages need seven files or more, but only
    // two are kept.
    constexpr std::uintmax_t limit = 400;
    Log::File file(path, limit);
    const QString padding(60, QLatin1Char('x'));
    for (int i = 0; i < 20; ++i) {
        file.write(QtWarningMsg, "zinplio.capture", QStringLiteral("message %1 ").arg(i) + padding);
        // Checked after each write, so the file has to rotate before a line would take it past the
        // limit, not after.
        ASSERT_LE(fs::file_size(path), limit) << i;
    }
    ASSERT_TRUE(fs::exists(older));
    EXPECT_EQ(modeOf(older), 0600u);
    EXPECT_EQ(modeOf(path), 0600u);
    // The newest messages are in the file, the ones just before in ".1", the first ones
    // gone with an earlier ".1".
    const std::string current = contents(path);
    const std::string previous = contents(older);
    EXPECT_NE(current.find("message 19 "), std::string::npos) << current;
    EXPECT_EQ(previous.find("message 19 "), std::string::npos) << previous;
    EXPECT_EQ(previous.find("message 0 "), std::string::npos) << previous;
    EXPECT_EQ(current.find("message 0 "), std::string::npos) << current;
    EXPECT_LE(fs::file_size(older), limit);
    ::umask(oldMask);
}

TEST_F(LogTest, StandardPathFollowsXdgStateHome) {
    {
        const ScopedEnv state("XDG_STATE_HOME", "/somewhere/state");
        EXPECT_EQ(Log::standardFilePath(), fs::path("/somewhere/state/ZinPlio/zinplio.log"));
    }
    // The cast gives the list one element type: a bare nullptr beside the literals would keep it
    // from being deduced.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/state"}) {
        SCOPED_TRACE(unusable == nullptr ? "unset" : unusable);
        const ScopedEnv state("XDG_STATE_HOME", unusable);
        // HOME is fixed too, because the fallback path is built from it. An empty or relative
        // XDG_STATE_HOME counts as unset.
        const ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(Log::standardFilePath(),
                  fs::path("/home/someone/.local/state/ZinPlio/zinplio.log"));
    }
}

} // namespace
} // namespace zin
