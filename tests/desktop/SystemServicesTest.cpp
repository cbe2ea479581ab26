// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/AppInfo.h"
#include "base/Bundle.h"
#include "desktop/LoginItem.h"
#include "desktop/SoundTheme.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zin {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing entry fails the checks on
// its text.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes missing parent folders and replaces the content of an existing file. The temporary stream
// closes at the end of the statement, so the text can be read back right away.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The Exec value of an entry with the string escapes undone, as a launcher reads it.
std::string execValue(const std::string& entry) {
    std::istringstream in(entry);
    std::string line;
    while (std::getline(in, line)) {
        // The search is tied to position 0, so "TryExec=" does not match. The first matching line
        // decides.
        if (line.rfind("Exec=", 0) != 0) {
            continue;
        }
        std::string out;
        for (std::size_t i = 5; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char c = line[++i];
                // "\s" becomes a space, and a character without a special meaning stands for
                // itself, so "\\" becomes one backslash. A backslash meant for the quoting is
                // therefore doubled once more in the file: four there are two here and one after
                // the shell.
                out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            } else {
                out += line[i];
            }
        }
        return out;
    }
    // Without an Exec line the result is empty. execArguments turns that into no arguments at all,
    // which the size checks catch.
    return {};
}

// The arguments an Exec value stands for. Inside double quotes the Desktop Entry
// quoting is the shell's, so the shell splits it; "%%" is the field code for '%'.
std::vector<std::string> execArguments(const std::string& exec) {
    // Pairs collapse from left to right: "100%%/%%f" becomes "100%/%f". A single '%' is copied as
    // it is.
    std::string command;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        command += exec[i];
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            ++i;
        }
    }
    QProcess sh;
    // The text is pasted into the loop unquoted on purpose: whatever the entry failed to quote is
    // split or expanded here and shows up as extra or changed arguments. Each argument ends in a
    // NUL, the one character an argument cannot contain, so spaces and newlines survive.
    sh.start("/bin/sh", {"-c", QString::fromStdString("for a in " + command +
                                                      "; do printf '%s\\0' \"$a\"; done")});
    EXPECT_TRUE(sh.waitForFinished(10000));
    const QByteArray out = sh.readAllStandardOutput();
    std::vector<std::string> args;
    for (const QByteArray& part : out.split('\0')) {
        args.push_back(part.toStdString());
    }
    // Every argument is followed by a NUL, so the split leaves one empty part at the end: "a" and
    // "b" give "a", "b" and "".
    args.pop_back(); // after the last NUL
    return args;
}

class LoginItemTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ec;
        // Removes the whole autostart folder, so each test starts switched off. The error_code
        // form keeps a folder that was never made from throwing. The path follows XDG_CONFIG_HOME,
        // which has to name a folder that may be emptied.
        fs::remove_all(fs::path(LoginItem::entryPath()).parent_path(), ec);
    }
};

TEST_F(LoginItemTest, EntryPathIsTheUsersAutostartFolder) {
    const std::string config =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
    // Makes sure the location really comes from the variable and not from the default under the
    // home folder.
    ASSERT_EQ(config, std::getenv("XDG_CONFIG_HOME"));
    EXPECT_EQ(fs::path(LoginItem::entryPath()), fs::path(config) / "autostart" / "zinplio.desktop");
}

TEST_F(LoginItemTest, SwitchingOnWritesAnEntryThatStartsThisBinary) {
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_EQ(LoginItem::set(true), std::nullopt);
    EXPECT_TRUE(LoginItem::isEnabled());

    const std::string entry = readFile(LoginItem::entryPath());
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    // The newlines on both sides demand a whole line, so "GenericName=ZinPlio" would not pass for
    // the name below.
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nName=ZinPlio\n"), std::string::npos) << entry;
    const std::vector<std::string> args = execArguments(execValue(entry));
    ASSERT_EQ(args.size(), 1u) << entry;
    // The running program here is the test binary itself, so that is the path the entry has to
    // carry.
    EXPECT_EQ(fs::path(args[0]), fs::read_symlink("/proc/self/exe"));
    EXPECT_TRUE(fs::path(args[0]).is_absolute());

    // Switching on again keeps one enabled entry; switching off removes it, twice too.
    EXPECT_EQ(LoginItem::set(true), std::nullopt);
    EXPECT_TRUE(LoginItem::isEnabled());
    EXPECT_EQ(LoginItem::set(false), std::nullopt);
    EXPECT_FALSE(fs::exists(LoginItem::entryPath()));
    EXPECT_FALSE(LoginItem::isEnabled());
    // Switching off with no entry left is a success, not a failure to remove a file.
    EXPECT_EQ(LoginItem::set(false), std::nullopt);
}

TEST_F(LoginItemTest, PathsWithSpacesQuotesAndShellCharactersStayOneArgument) {
    for (const std::string path : {
             "/opt/Zin Plio/bin/zinplio",
             "/home/a/it's \"quoted\"/zinplio",
             "/tmp/$HOME `id` \\back/zin plio",
             "/tmp/100%/%f %u/zinplio",
             "/tmp/semi;colon & pipe|star*/q?(x)/#zin",
         }) {
        const std::string entry = LoginItem::desktopEntry(path);
        // Undoes the two layers in the launcher's order, string escapes first and quoting second.
        // One argument shows that nothing was split, and equality shows that "$HOME", the
        // backquotes and "*" were not expanded.
        const std::vector<std::string> args = execArguments(execValue(entry));
        ASSERT_EQ(args.size(), 1u) << path << "\n" << entry;
        EXPECT_EQ(args[0], path) << entry;
        // A bare field code would make a launcher substitute file names into the path.
        std::string exec = execValue(entry);
        // With the pairs erased, any '%' left over was a single one: "100%%/%%f" leaves "100/f".
        for (std::size_t at = exec.find("%%"); at != std::string::npos; at = exec.find("%%"))
            exec.erase(at, 2);
        EXPECT_EQ(exec.find('%'), std::string::npos) << entry;
    }
}

TEST_F(LoginItemTest, AnEntryHiddenByTheUserReadsAsOffUntilSwitchedOnAgain) {
    ASSERT_EQ(LoginItem::set(true), std::nullopt);
    const std::string entry = readFile(LoginItem::entryPath());
    // The entry as GNOME's settings leave it: the switch's line rewritten in place.
    const auto gnome = [&](const std::string& value) {
        const std::string line = "X-GNOME-Autostart-enabled=true\n";
        // Works on a copy, so the entry stays the common starting point of all cases.
        std::string text = entry;
        const std::size_t at = text.find(line);
        // If the line were missing, the text would come back unchanged and the cases built from it
        // would test nothing, hence the check.
        EXPECT_NE(at, std::string::npos) << entry;
        if (at != std::string::npos) {
            text.replace(at, line.size(), "X-GNOME-Autostart-enabled=" + value + "\n");
        }
        return text;
    };
    struct Case {
        std::string text;
        bool enabled;
    };
    for (const Case& c : {
             // Spaces around '=' do not matter, so "Hidden = true" switches off like
             // "Hidden=true". Keys under a later group header belong to that group: the same line
             // after "[Desktop Action other]" leaves the entry on. Either key alone is enough to
             // switch it off.
             Case{entry + "Hidden=true\n", false},
             Case{entry + "Hidden = true\n", false},
             Case{entry + "Hidden=false\n", true},
             Case{entry + "\n[Desktop Action other]\nHidden=true\n", true},
             Case{gnome("false"), false},
             Case{gnome(" false"), false},
             Case{gnome("true"), true},
             Case{entry + "\n[Desktop Action other]\nX-GNOME-Autostart-enabled=false\n", true},
         }) {
        writeFile(LoginItem::entryPath(), c.text);
        EXPECT_EQ(LoginItem::isEnabled(), c.enabled) << c.text;
    }
    writeFile(LoginItem::entryPath(), entry + "Hidden=true\n");
    ASSERT_EQ(LoginItem::set(true), std::nullopt);
    EXPECT_TRUE(LoginItem::isEnabled());
    // Switching on writes the file anew instead of editing it: the added line is gone and the text
    // equals that of the first time.
    EXPECT_EQ(readFile(LoginItem::entryPath()), entry);
}

TEST_F(LoginItemTest, TheBinaryOfAnUpgradedPackageIsNamedWithoutTheDeletedMark) {
    const struct {
        std::string link;
        std::string path;
    } cases[] = {
        {"/usr/bin/zinplio (deleted)", "/usr/bin/zinplio"},
        {"/opt/Zin Plio/zinplio (deleted)", "/opt/Zin Plio/zinplio"},
        {"/usr/bin/zinplio", "/usr/bin/zinplio"},
        {"/tmp/a (deleted)/zinplio", "/tmp/a (deleted)/zinplio"},
    };
    // Linux adds " (deleted)" to the /proc/self/exe link once the file has been replaced or
    // removed. Only a mark at the very end is cut, so "/tmp/a (deleted)/zinplio" keeps its folder
    // name.
    for (const auto& c : cases) {
        EXPECT_EQ(LoginItem::binaryPathFromLink(c.link), c.path) << c.link;
    }
}

TEST_F(LoginItemTest, AFailureIsReportedAsADescription) {
    // A plain file where the autostart folder belongs: the folder cannot be made.
    const fs::path folder = fs::path(LoginItem::entryPath()).parent_path();
    writeFile(folder, "not a folder");
    const std::optional<std::string> failure = LoginItem::set(true);
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    // A path that leads through a plain file reads as switched off.
    EXPECT_FALSE(LoginItem::isEnabled());
    fs::remove(folder);
}

// An installed layout in a temporary folder: the real file in a versioned folder and
// `bin/zinplio`, the command on PATH, a symbolic link to it.
class LoginItemLaunchTest : public LoginItemTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        root = fs::path(m_root.path().toStdString());
        real = root / "lib" / "zinplio-0.1" / "zinplio";
        bin = root / "bin";
        writeFile(real, "program");
        fs::create_directories(bin);
        // The target is an absolute path, so the link resolves from any working directory.
        fs::create_symlink(real, bin / "zinplio");
    }

    // Deletes the whole layout when the fixture is destroyed.
    QTemporaryDir m_root;
    fs::path root, real, bin;
};

TEST_F(LoginItemLaunchTest, TheInstalledCommandOnThePathIsPreferredToTheFileItLinksTo) {
    // The relative folder, the missing folder and the empty entry between the colons are passed
    // over; the fourth entry holds the link to the real file.
    const std::string path = "relative/bin:" + (root / "nothing").string() + "::" + bin.string();
    EXPECT_EQ(LoginItem::launchPath(real.string(), path), (bin / "zinplio").string());
    // The folder written with a trailing slash or "." still names the same command.
    EXPECT_EQ(LoginItem::launchPath(real.string(), (bin / "." / "").string()),
              (bin / "zinplio").string());
    // The real file's own folder on PATH: the file itself.
    EXPECT_EQ(
        LoginItem::launchPath(real.string(), real.parent_path().string() + ":" + bin.string()),
        real.string());
}

TEST_F(LoginItemLaunchTest, AnotherZinplioOnThePathOrNoneKeepsTheRunningBinary) {
    // A build tree's copy: the zinplio on PATH is a different file with the same bytes.
    const fs::path build = root / "build" / "bin" / "zinplio";
    // Equal bytes must not be enough: the command has to lead to the same file, or the entry would
    // start another copy.
    writeFile(build, "program");
    EXPECT_EQ(LoginItem::launchPath(build.string(), bin.string()), build.string());
    EXPECT_EQ(LoginItem::launchPath(real.string(), ""), real.string());
    EXPECT_EQ(LoginItem::launchPath(real.string(), (root / "nothing").string()), real.string());
    // Relative folders name nothing fixed, even when one holds the command right now.
    const fs::path before = fs::current_path();
    // From here "bin" does lead to the command, so the unchanged result shows that the folder is
    // skipped for being relative, not for being missing.
    fs::current_path(root);
    EXPECT_EQ(LoginItem::launchPath(real.string(), "bin"), real.string());
    EXPECT_EQ(LoginItem::launchPath(real.string(), "./bin:"), real.string());
    // The working directory belongs to the whole process. The checks above are EXPECTs, so this
    // line is reached even when one fails.
    fs::current_path(before);
}

TEST_F(LoginItemLaunchTest, SwitchingOnStartsTheCommandOnThePathThatIsThisBinary) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The link made in SetUp leads to a dummy file. set(true) looks for the running program, so
    // the link has to lead to the test binary.
    fs::remove(bin / "zinplio");
    fs::create_symlink(self, bin / "zinplio");
    const char* const saved = std::getenv("PATH");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string before = saved ? saved : "";
    ::setenv("PATH", ("/nonexistent:" + bin.string() + ":" + before).c_str(), 1);
    const std::optional<std::string> failure = LoginItem::set(true);
    ::setenv("PATH", before.c_str(), 1);
    // Checked only after PATH is back, since a failing ASSERT leaves the test and would pass the
    // changed PATH on to later ones.
    ASSERT_EQ(failure, std::nullopt);
    const std::string entry = readFile(LoginItem::entryPath());
    const std::vector<std::string> args = execArguments(execValue(entry));
    ASSERT_EQ(args.size(), 1u) << entry;
    // The entry names the link, not the file it leads to.
    EXPECT_EQ(args[0], (bin / "zinplio").string()) << entry;
    // Without it on PATH, the running binary by its own path as before.
    ASSERT_EQ(LoginItem::set(true), std::nullopt);
    // The path is chosen afresh on every switching on, so the second call replaces the link's path
    // from the first.
    EXPECT_EQ(execArguments(execValue(readFile(LoginItem::entryPath()))),
              std::vector<std::string>{self.string()});
}

TEST(AppInfoTest, VersionIsTheShortVersionStringOrEmpty) {
    EXPECT_EQ(AppInfo::version(), ZIN_EXPECTED_VERSION);
    struct Case {
        const char* info;
        std::string version;
    };
    // A missing key gives an empty version, with no fallback to CFBundleVersion. A number is not
    // converted, so 3 gives "" and not "3", and text that is not JSON gives "" as well.
    for (const Case& c : {
             Case{R"({"CFBundleShortVersionString": "2.5.1", "CFBundleVersion": "9"})", "2.5.1"},
             Case{R"({"CFBundleVersion": "9"})", ""},
             Case{R"({"CFBundleShortVersionString": 3})", ""},
             Case{"not json", ""},
         }) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QFile file(dir.filePath("Info.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.info);
        // Closing flushes the text to disk before the bundle is read.
        file.close();
        EXPECT_EQ(AppInfo::version(Bundle(dir.path())), c.version) << c.info;
    }
    EXPECT_EQ(AppInfo::version(Bundle("/nonexistent/bundle")), "");
}

TEST(SoundThemeTest, FindsTheEventFileByNameThenByShorterNames) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const fs::path first = fs::path(root.path().toStdString()) / "first";
    const fs::path second = fs::path(root.path().toStdString()) / "second";
    const auto stereo = [](const fs::path& dir) {
        return dir / "sounds" / "freedesktop" / "stereo";
    };
    // The files overlap on purpose: "bell" is in both folders, "complete" has two formats in one
    // folder, and "message" and "message-new" lie in different folders.
    writeFile(stereo(first) / "message.oga", "x");
    writeFile(stereo(first) / "bell.wav", "x");
    writeFile(stereo(second) / "bell.oga", "x");
    writeFile(stereo(second) / "message-new.ogg", "x");
    writeFile(stereo(second) / "complete.wav", "x");
    writeFile(stereo(second) / "complete.oga", "x");
    fs::create_directories(stereo(first) / "dialog-error.oga"); // a folder, not a sound

    struct Case {
        const char* event;
        std::optional<fs::path> file;
    };
    // The name counts before the folder. "message-new-instant" is tried in both folders, then
    // "message-new", which the second one has; "message.oga" in the first is not reached.
    // "message-sent" has to be cut down to "message".
    for (const Case& c : {
             // Within a folder .oga comes before .wav, as "complete" shows. Between folders the
             // order given wins: "bell" takes bell.wav from the first although the second has
             // bell.oga.
             Case{"complete", stereo(second) / "complete.oga"},
             Case{"message-new-instant", stereo(second) / "message-new.ogg"},
             Case{"message-sent", stereo(first) / "message.oga"},
             Case{"bell", stereo(first) / "bell.wav"},
             Case{"dialog-error", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(SoundTheme::find(c.event, {first, second}), c.file) << c.event;
    }
    EXPECT_EQ(SoundTheme::find("complete", {}), std::nullopt);
}

TEST(SoundThemeTest, DataFoldersFollowTheXdgVariables) {
    const std::string savedHome = std::getenv("XDG_DATA_HOME");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // Keeps "not set" apart from "set to nothing", so the old state can be restored exactly.
    const std::optional<std::string> savedDirs =
        dirs ? std::optional<std::string>(dirs) : std::nullopt;

    ::setenv("XDG_DATA_HOME", "/home/u/data", 1);
    ::setenv("XDG_DATA_DIRS", "/a:/b::/c", 1);
    // The user's folder comes first, then the others in their written order. The empty entry
    // between "/b" and "/c" is dropped.
    EXPECT_EQ(SoundTheme::dataDirs(), (std::vector<fs::path>{"/home/u/data", "/a", "/b", "/c"}));
    ::unsetenv("XDG_DATA_DIRS");
    // With XDG_DATA_DIRS unset, the two standard folders take its place after the user's own.
    EXPECT_EQ(SoundTheme::dataDirs(),
              (std::vector<fs::path>{"/home/u/data", "/usr/local/share", "/usr/share"}));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(SoundTheme::dataDirs().front(), fs::path(std::getenv("HOME")) / ".local" / "share");

    ::setenv("XDG_DATA_HOME", savedHome.c_str(), 1);
    // If the variable was not set before, nothing is left to do, as it was unset above.
    if (savedDirs) {
        ::setenv("XDG_DATA_DIRS", savedDirs->c_str(), 1);
    }
}

} // namespace
} // namespace zin
