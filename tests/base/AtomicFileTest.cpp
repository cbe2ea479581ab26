// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/AtomicFile.h"
#include "base/UserDefaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zin {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zin-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_umask = ::umask(022);
        ::umask(m_umask);
    }
    void TearDown() override {
        ::umask(m_umask);
        fs::remove_all(m_dir);
    }

    static mode_t modeOf(const fs::path& file) {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
        return info.st_mode & 07777;
    }

    fs::path m_dir;
    mode_t m_umask = 022;
};

// A written file gets the mode any file the process creates gets: the umask decides,
// as it does for the movie and the export. The settings are the user's alone whatever
// the umask: they hold the screen-cast restore token.
TEST_F(AtomicFileTest, NewFilesFollowTheUmaskAndTheSettingsStayPrivate) {
    const struct {
        mode_t umask;
        mode_t file;
    } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {027, 0640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        ::umask(c.umask);
        EXPECT_EQ(currentUmask(), c.umask);
        const fs::path file = m_dir / "track.json";
        writeFileAtomically(file, "{}");
        EXPECT_EQ(modeOf(file), c.file);
        // Also when it replaces a file of another mode.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        writeFileAtomically(file, "{}");
        EXPECT_EQ(modeOf(file), c.file);

        const fs::path settings = m_dir / "ZinPlio" / "defaults.json";
        UserDefaults defaults(settings);
        defaults.setString("restoreToken", "secret");
        EXPECT_EQ(modeOf(settings), mode_t{0600});
        fs::remove_all(m_dir / "ZinPlio");
    }
}

} // namespace
} // namespace zin
