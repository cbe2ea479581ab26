// Points HOME and the XDG folders at a private temporary folder before any test runs,
// so nothing here reads or writes the real user's Movies folder or settings (the
// language store behind L reads and writes the user defaults).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class TestHome : public ::testing::Environment {
public:
    TestHome() {
        std::string pattern = (fs::temp_directory_path() / "zin-render-home-XXXXXX").string();
        m_home = ::mkdtemp(pattern.data());
        for (const char* sub : {".config", ".local/share", ".cache", "Videos"}) {
            fs::create_directories(m_home / sub);
        }
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_home / ".local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_home / ".cache").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

private:
    fs::path m_home;
};

// Registered during static initialisation: the environment is in place before main().
[[maybe_unused]] ::testing::Environment* const g_home =
    ::testing::AddGlobalTestEnvironment(new TestHome);

} // namespace
