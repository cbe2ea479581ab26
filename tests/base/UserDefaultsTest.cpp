// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zin {
namespace {

namespace fs = std::filesystem;

// Gives each test a private temporary folder and a settings path inside it, then exercises a
// key-value store kept in a JSON file. Tests typically write through one store and open another on
// the same path, which shows what really reached the disk. Later tests put damaged or unusual
// things at the path before opening a store, and check what is set aside and what stays. SetUp
// leaves the settings file's own parent folder uncreated, so a test that plants something there
// must create it first.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Parameterised tests have a "/" in their names.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Left in, the slash would make a nested folder: "Test/fifo" would become fifo inside a
        // folder that TearDown leaves behind. It becomes "Test_fifo" instead.
        std::replace(name.begin(), name.end(), '/', '_');
        m_dir = fs::temp_directory_path() /
                ("zin-defaults-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name);
        // The folder name repeats between runs with the same seed, so what an aborted run left
        // behind has to go first.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_file = m_dir / "ZinPlio" / "defaults.json";
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the link to /dev/zero
    // is harmless here.
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    fs::path m_file;
};

TEST_F(UserDefaultsTest, AbsentValuesReadAsConventionsSay) {
    UserDefaults d(m_file);
    // hasObject is what tells an absent key from a stored false or 0, since the typed getters
    // return the same for both.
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
        // The inner scope ends this store before the next one opens, so the values read below can
        // only come from the file.
        UserDefaults d(m_file);
        d.setBool("recordMic", true);
        d.setDouble("zin.zoom", 2.25);
        d.setInteger("zin.background", 3);
        d.setString("ZinLanguage", "en");
        d.setStringArray("AppleLanguages", {"en"});
        // A stored false must survive as a present key, not vanish because it equals the default.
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
    // The first store is still alive here, so the removal must already be on disk and cannot wait
    // for its destructor.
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
    // A list has no natural number, so it reads like an absent key. Likewise below, a number is
    // not turned into a string, nor a string wrapped into a list.
    EXPECT_EQ(d.integerForKey("list"), 0);
    EXPECT_FALSE(d.stringForKey("n").has_value());
    EXPECT_FALSE(d.stringArrayForKey("s").has_value());
}

TEST_F(UserDefaultsTest, IntegersKeepAllTheirBits) {
    // A detour through double would change three of these: 2^53 + 1 would read as 2^53, the 7
    // beside 2^60 would be lost, and the maximum would round up to 2^63.
    const std::int64_t values[] = {std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min(),
                                   (std::int64_t{1} << 53) + 1, -((std::int64_t{1} << 60) + 7)};
    {
        UserDefaults d(m_file);
        for (std::size_t i = 0; i < std::size(values); ++i) {
            d.setInteger("n" + std::to_string(i), values[i]);
        }
    }
    UserDefaults d(m_file);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(d.integerForKey("n" + std::to_string(i)), values[i]);
    }
}

TEST_F(UserDefaultsTest, CorruptFileIsKeptAsideAndStoreStartsEmpty) {
    fs::create_directories(m_file.parent_path());
    const std::string garbage = "{\"recordMic\": tru";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store opens the file.
    std::ofstream(m_file) << garbage;
    UserDefaults d(m_file);
    EXPECT_FALSE(d.hasObject("recordMic"));
    d.setBool("recordMic", true);

    int asides = 0;
    for (const auto& entry : fs::directory_iterator(m_file.parent_path())) {
        const std::string name = entry.path().filename().string();
        // Only the prefix is matched, as the rest of the name is chosen by the store.
        if (name.starts_with("defaults.json.corrupt-")) {
            ++asides;
            std::ifstream in(entry.path());
            std::string kept((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(kept, garbage);
        }
    }
    // Exactly one: the save after loading must not set a second file aside.
    EXPECT_EQ(asides, 1);
    EXPECT_TRUE(UserDefaults(m_file).boolForKey("recordMic"));
}

TEST_F(UserDefaultsTest, JsonThatIsNotAnObjectIsAlsoKeptAside) {
    fs::create_directories(m_file.parent_path());
    // This parses as JSON, so the check on the top-level type is what rejects it, not the parser.
    std::ofstream(m_file) << "[1, 2]";
    UserDefaults d(m_file);
    EXPECT_FALSE(d.hasObject("0"));
    // Nothing has been set yet, so the file must have been moved by loading alone.
    EXPECT_FALSE(fs::exists(m_file));
}

// What can be found at the settings path instead of a readable settings file.
enum class Odd { folder, oversized, linkToZero, fifo };

struct OddCase {
    const char* name;
    Odd kind;
};

class UserDefaultsOddFileTest : public UserDefaultsTest,
                                public testing::WithParamInterface<OddCase> {};

// Each case ends in an empty store that works in memory. A folder or a file too large to
// be settings is set aside as corrupt files are, so the next value is saved; anything
// that is not a regular file stays exactly where and what it is.
TEST_P(UserDefaultsOddFileTest, StartsEmptyWithoutThrowingOrBlocking) {
    const Odd kind = GetParam().kind;
    const std::string oversizedHead = "{\"recordMic\": true}";
    fs::create_directories(m_file.parent_path());
    switch (kind) {
    case Odd::folder:
        // The inner folder makes the directory non-empty and later proves that it was moved with
        // its contents.
        fs::create_directories(m_file / "inside");
        break;
    case Odd::oversized: {
        // Valid settings, only too many of them: read whole they would set recordMic.
        std::ofstream out(m_file, std::ios::binary);
        // The padding alone equals the limit, so the 19 characters in front put the file 19 bytes
        // over it.
        out << oversizedHead << std::string(static_cast<size_t>(UserDefaults::maxFileBytes), ' ');
        break;
    }
    case Odd::linkToZero:
        // Reading this never reaches an end, so a store that reads until end of file would hang.
        fs::create_symlink("/dev/zero", m_file);
        break;
    case Odd::fifo:
        // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
        ASSERT_EQ(::mkfifo(m_file.c_str(), 0600), 0);
        break;
    }
    const bool setAside = kind == Odd::folder || kind == Odd::oversized;

    std::promise<bool> loaded;
    std::future<bool> result = loaded.get_future();
    // Loading runs on its own thread so that a hang becomes a failed wait instead of a stuck test
    // run.
    std::thread reader([&] {
        try {
            UserDefaults d(m_file);
            loaded.set_value(!d.hasObject("recordMic"));
        } catch (...) {
            // An exception leaving a std::thread would terminate the whole program; the promise
            // carries it to result.get() instead.
            loaded.set_exception(std::current_exception());
        }
    });
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended && kind == Odd::fifo) {
        // Let a reader stuck on the FIFO see its end, so the test can finish.
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader has the FIFO open, so there may be
        // nothing to close.
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // The join comes before the assertions because ASSERT_TRUE returns on failure, and destroying
    // a joinable thread terminates the program.
    reader.join();
    ASSERT_TRUE(ended) << "reading the settings did not end";
    bool empty = false;
    ASSERT_NO_THROW(empty = result.get());
    EXPECT_TRUE(empty);

    UserDefaults d(m_file);
    d.setBool("recordSystemAudio", true);
    EXPECT_TRUE(d.boolForKey("recordSystemAudio"));

    int asides = 0;
    for (const auto& entry : fs::directory_iterator(m_file.parent_path())) {
        if (entry.path().filename().string().starts_with("defaults.json.corrupt-")) {
            ++asides;
            if (kind == Odd::folder) {
                EXPECT_TRUE(fs::exists(entry.path() / "inside"));
            } else {
                // The full size shows that the file was moved whole, not cut at the limit.
                EXPECT_EQ(fs::file_size(entry.path()),
                          static_cast<std::uintmax_t>(UserDefaults::maxFileBytes) +
                              oversizedHead.size());
            }
        }
    }
    EXPECT_EQ(asides, setAside ? 1 : 0);
    if (setAside) {
        // A fresh store proves the value was saved, which needs the path to have been freed first.
        EXPECT_TRUE(UserDefaults(m_file).boolForKey("recordSystemAudio"));
    } else if (kind == Odd::linkToZero) {
        // is_symlink looks at the link itself, so a save that replaced it with a regular file
        // would fail here.
        ASSERT_TRUE(fs::is_symlink(m_file));
        EXPECT_EQ(fs::read_symlink(m_file), "/dev/zero");
    } else {
        EXPECT_TRUE(fs::is_fifo(m_file));
    }
}

// The lambda uses each name as the test's suffix, so names must be unique and hold only characters
// that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserDefaultsOddFileTest,
    testing::Values(OddCase{"folder", Odd::folder}, OddCase{"oversized", Odd::oversized},
                    OddCase{"linkToZero", Odd::linkToZero}, OddCase{"fifo", Odd::fifo}),
    [](const testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zin
