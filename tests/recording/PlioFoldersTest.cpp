// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/PlioFolders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zin {
namespace {

namespace fs = std::filesystem;

// Each test gets its own Movies folder, configured the way the desktop does it:
// XDG_VIDEOS_DIR in $XDG_CONFIG_HOME/user-dirs.dirs.
class PlioFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        std::string pattern = (fs::path(std::getenv("HOME")) / "movies-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_movies = pattern;
        std::ofstream(config / "user-dirs.dirs")
            << "XDG_VIDEOS_DIR=\"" << m_movies.string() << "\"\n";
        m_root = m_movies / "ZinPlio";
    }
    void TearDown() override {
        fs::remove(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs");
        fs::remove_all(m_movies);
    }

    void makeRecording(const std::string& name, bool video = true, bool track = true) {
        fs::create_directories(m_root / name);
        if (video) {
            std::ofstream(m_root / name / "video.mov") << "v";
        }
        if (track) {
            std::ofstream(m_root / name / "track.json") << "{}";
        }
    }

    fs::path m_movies;
    fs::path m_root;
};

TEST_F(PlioFoldersTest, RootIsZinPlioInTheMoviesFolderAndReadingCreatesNothing) {
    EXPECT_EQ(PlioFolders::root(), m_root);
    EXPECT_FALSE(fs::exists(m_root));
    EXPECT_FALSE(PlioFolders::latest().has_value()) << "no root folder: none";
    EXPECT_FALSE(fs::exists(m_root));
}

// Recordings never go to the file system's root or under the current folder: an unset
// or relative HOME gives the password database's home, and a relative videos folder
// the home's "Videos".
TEST_F(PlioFoldersTest, RootIsAlwaysAbsoluteUnderTheRealHome) {
    const std::string home = std::getenv("HOME");
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const fs::path real = entry->pw_dir;
    {
        std::ofstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs")
            << "XDG_VIDEOS_DIR=\"relative/videos\"\n";
        EXPECT_EQ(PlioFolders::root(), fs::path(home) / "Videos" / "ZinPlio");
    }
    // Without a usable HOME, whatever Qt found is built on the file system's root.
    std::ofstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs")
        << "XDG_VIDEOS_DIR=\"$HOME/Films\"\n";
    for (const char* variable : {static_cast<const char*>(nullptr), "", "relative"}) {
        SCOPED_TRACE(variable ? variable : "(unset)");
        variable ? ::setenv("HOME", variable, 1) : ::unsetenv("HOME");
        EXPECT_EQ(PlioFolders::root(), real / "Videos" / "ZinPlio");
    }
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(PlioFoldersTest, StampIsLocalTimeInAFixedPattern) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    using namespace std::chrono;
    const sys_seconds utc = sys_days{year{2024} / 3 / 5} + hours{7} + minutes{7} + seconds{9};
    // POSIX zone strings, so the test needs no time zone database: seven hours east of
    // UTC, then UTC itself.
    ::setenv("TZ", "ICT-7", 1);
    ::tzset();
    EXPECT_EQ(PlioFolders::stamp(utc), "2024-03-05 14.07.09");
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(PlioFolders::stamp(utc), "2024-03-05 07.07.09");
    EXPECT_EQ(
        PlioFolders::stamp(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
        "1999-12-31 23.59.59");
    if (saved) {
        ::setenv("TZ", previous.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(PlioFolders::stamp().size(), std::string("2024-03-05 14.07.09").size());
}

TEST_F(PlioFoldersTest, NewFolderCreatesTheRootAndNeverRepeats) {
    fs::path first = PlioFolders::newFolder();
    EXPECT_EQ(first.parent_path(), m_root);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_EQ(first.filename().string().size(), 19u);
    // Within the same second a second recording gets a folder of its own, named after
    // the first and sorting after it (retried in case the clock ticks in between).
    fs::path second;
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove_all(m_root);
        first = PlioFolders::newFolder();
        second = PlioFolders::newFolder();
        if (second.filename() == first.filename().string() + " (2)") {
            break;
        }
    }
    EXPECT_EQ(second.filename(), first.filename().string() + " (2)");
    EXPECT_TRUE(fs::is_directory(second));
    EXPECT_LT(first.filename().string(), second.filename().string());

    // A file where the root should be: the platform's error, unchanged.
    fs::remove_all(m_root);
    std::ofstream(m_root) << "not a folder";
    EXPECT_THROW(PlioFolders::newFolder(), fs::filesystem_error);
}

TEST_F(PlioFoldersTest, LatestIsTheLastNameHoldingBothFiles) {
    makeRecording("2024-03-05 14.07.09", true, false);
    makeRecording(".hidden");
    std::ofstream(m_root / "loose file") << "x";
    EXPECT_FALSE(PlioFolders::latest().has_value()) << "lacking track.json, or hidden";

    makeRecording("2024-03-05 14.07.08");
    makeRecording("2023-12-31 23.59.59");
    makeRecording("2024-03-05 14.07.10", false, true);
    EXPECT_EQ(PlioFolders::latest(), m_root / "2024-03-05 14.07.08");

    makeRecording("zz");
    EXPECT_EQ(PlioFolders::latest(), m_root / "zz") << "names are compared, not dates";
}

} // namespace
} // namespace zin
