#include "base/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zin {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir =
            fs::temp_directory_path() /
            ("zin-defaults-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_file = m_dir / "ZinPlio" / "defaults.json";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    fs::path m_file;
};

TEST_F(UserDefaultsTest, AbsentValuesReadAsConventionsSay) {
    UserDefaults d(m_file);
    EXPECT_FALSE(d.hasObject("recordMic"));
    EXPECT_FALSE(d.boolForKey("recordMic"));
    EXPECT_EQ(d.doubleForKey("zin.zoom"), 0.0);
    EXPECT_EQ(d.integerForKey("zin.background"), 0);
    EXPECT_FALSE(d.stringForKey("ZinLanguage").has_value());
    EXPECT_FALSE(d.stringArrayForKey("AppleLanguages").has_value());
    EXPECT_FALSE(fs::exists(m_file)) << "reading must not create the file";
}

TEST_F(UserDefaultsTest, ValuesSurviveANewStoreAndRemoveDeletesThem) {
    {
        UserDefaults d(m_file);
        d.setBool("recordMic", true);
        d.setDouble("zin.zoom", 2.25);
        d.setInteger("zin.background", 3);
        d.setString("ZinLanguage", "en");
        d.setStringArray("AppleLanguages", {"en"});
        d.setBool("recordSystemAudio", false);
    }
    UserDefaults d(m_file);
    EXPECT_TRUE(d.boolForKey("recordMic"));
    EXPECT_TRUE(d.hasObject("recordSystemAudio"));
    EXPECT_FALSE(d.boolForKey("recordSystemAudio"));
    EXPECT_EQ(d.doubleForKey("zin.zoom"), 2.25);
    EXPECT_EQ(d.integerForKey("zin.background"), 3);
    EXPECT_EQ(d.stringForKey("ZinLanguage"), "en");
    EXPECT_EQ(d.stringArrayForKey("AppleLanguages"), std::vector<std::string>{"en"});
    d.removeObject("AppleLanguages");
    EXPECT_FALSE(UserDefaults(m_file).hasObject("AppleLanguages"));
}

TEST_F(UserDefaultsTest, TypesConvertWhereNaturalAndOtherwiseReadAsAbsent) {
    UserDefaults d(m_file);
    d.setInteger("n", 2);
    d.setString("s", "YES");
    d.setStringArray("list", {"a", "b"});
    EXPECT_TRUE(d.boolForKey("n"));
    EXPECT_EQ(d.doubleForKey("n"), 2.0);
    EXPECT_TRUE(d.boolForKey("s"));
    EXPECT_EQ(d.integerForKey("list"), 0);
    EXPECT_FALSE(d.stringForKey("n").has_value());
    EXPECT_FALSE(d.stringArrayForKey("s").has_value());
}

TEST_F(UserDefaultsTest, CorruptFileIsKeptAsideAndStoreStartsEmpty) {
    fs::create_directories(m_file.parent_path());
    const std::string garbage = "{\"recordMic\": tru";
    std::ofstream(m_file) << garbage;
    UserDefaults d(m_file);
    EXPECT_FALSE(d.hasObject("recordMic"));
    d.setBool("recordMic", true);

    int asides = 0;
    for (const auto& entry : fs::directory_iterator(m_file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("defaults.json.corrupt-")) {
            ++asides;
            std::ifstream in(entry.path());
            std::string kept((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(kept, garbage);
        }
    }
    EXPECT_EQ(asides, 1);
    EXPECT_TRUE(UserDefaults(m_file).boolForKey("recordMic"));
}

TEST_F(UserDefaultsTest, JsonThatIsNotAnObjectIsAlsoKeptAside) {
    fs::create_directories(m_file.parent_path());
    std::ofstream(m_file) << "[1, 2]";
    UserDefaults d(m_file);
    EXPECT_FALSE(d.hasObject("0"));
    EXPECT_FALSE(fs::exists(m_file));
}

} // namespace
} // namespace zin
