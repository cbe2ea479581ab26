// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/TrackJournal.h"
#include "recording/RecordingFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;

class TrackJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zin-journal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_file = RecordingFolder::journal(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void appendRaw(const std::string& text) {
        std::ofstream(m_file, std::ios::app | std::ios::binary) << text;
    }

    fs::path m_dir;
    fs::path m_file;
};

// Doubles that print long or in exponent form, negative and beyond 1: positions are not
// clamped, and the recovered track must equal what the recorder would have written.
const std::vector<CursorSample> kSamples = {
    {0.0, 0.1 + 0.2, 1.0 / 3, false},
    {0.016000000000000014, -0.25, 1.5, true},
    {0.033, 1e-9, 0.999999999999, true},
    {1.25, 0.5, 0.5, false},
};

TEST_F(TrackJournalTest, WhatIsAppendedReadsBackExactly) {
    for (const std::vector<std::string>& audio :
         {std::vector<std::string>{}, std::vector<std::string>{"system", "mic"}}) {
        SCOPED_TRACE(audio.size());
        fs::remove(m_file);
        {
            TrackJournal journal = TrackJournal::create(m_file, 1920, 1080, audio);
            // Read while still open: what a killed process leaves is what counts.
            EXPECT_TRUE(TrackJournal::read(m_file).samples.empty());
            ASSERT_TRUE(journal.append({kSamples.data(), 1}));
            ASSERT_TRUE(journal.append({kSamples.data() + 1, kSamples.size() - 1}));
            const TrackJournal::Contents contents = TrackJournal::read(m_file);
            EXPECT_EQ(contents.width, 1920);
            EXPECT_EQ(contents.height, 1080);
            EXPECT_EQ(contents.audio, audio);
            EXPECT_EQ(contents.samples, kSamples);
        }
    }
}

TEST_F(TrackJournalTest, AnExistingJournalIsNeverTakenOver) {
    appendRaw("someone else's\n");
    EXPECT_THROW(TrackJournal::create(m_file, 64, 64, {}), fs::filesystem_error);
    std::ifstream in(m_file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "someone else's");
}

// The lock says that a recorder still writes the journal: it is held from create()
// for as long as the journal or a lock it handed out lives, and gone with them.
TEST_F(TrackJournalTest, TheJournalIsLockedWhileItsWriterLives) {
    std::optional<TrackJournal> journal = TrackJournal::create(m_file, 64, 64, {});
    EXPECT_FALSE(JournalLock::tryTake(m_file).has_value());
    std::optional<JournalLock> held = journal->holdLock();
    journal.reset(); // a journal that stopped taking samples is closed early
    EXPECT_FALSE(JournalLock::tryTake(m_file).has_value());
    held.reset();
    std::optional<JournalLock> taken = JournalLock::tryTake(m_file);
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(JournalLock::tryTake(m_file).has_value()) << "one holder at a time";
    taken.reset();

    // A writer that died (here a child process, killed with the lock held) holds
    // nothing. The child makes only system calls: the test's process has threads.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(m_file.c_str(), O_RDONLY);
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(ready[1], "1", 1) == 1) {
            ::pause();
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_FALSE(JournalLock::tryTake(m_file).has_value());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(JournalLock::tryTake(m_file).has_value());

    fs::remove(m_file);
    EXPECT_THROW(JournalLock::tryTake(m_file), fs::filesystem_error);
}

// A process killed in the middle of a write leaves a torn last line; a damaged line ends
// the samples there, and so does one that goes back in time.
TEST_F(TrackJournalTest, ATornOrDamagedTailIsLeftOut) {
    const struct {
        const char* name;
        std::string tail;
    } cases[] = {
        {"torn inside a number", "s 1.5 0.2"},
        {"whole sample without its line end", "s 1.5 0.2 0.3 1"},
        {"damaged line, then a good one", "s 1.5 zero 0.3 1\ns 1.6 0.2 0.3 1\n"},
        {"button state not 0 or 1", "s 1.5 0.2 0.3 2\n"},
        {"time going back", "s 1.0 0.2 0.3 1\ns 1.6 0.2 0.3 1\n"},
        {"not finite", "s 1.5 nan 0.3 1\n"},
        {"extra word", "s 1.5 0.2 0.3 1 9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_file);
        {
            TrackJournal journal = TrackJournal::create(m_file, 640, 480, {"mic"});
            ASSERT_TRUE(journal.append(kSamples));
        }
        appendRaw(c.tail);
        const TrackJournal::Contents contents = TrackJournal::read(m_file);
        EXPECT_EQ(contents.samples, kSamples);
        EXPECT_EQ(contents.audio, std::vector<std::string>{"mic"});
    }
}

TEST_F(TrackJournalTest, AFileWithoutAWholeHeaderIsNotAJournal) {
    const char* const texts[] = {
        "",
        "zinplio-track-journal 1\nsize 640 480\naudio",   // header torn before its end
        "zinplio-track-journal 2\nsize 640 480\naudio\n", // a version this build cannot read
        "zinplio-track-journal 1\nsize 640\naudio\n",
        "zinplio-track-journal 1\nsize 0 480\naudio\n",
        "zinplio-track-journal 1\nsize 640 480\nsound mic\n",
        "zinplio-track-journal 1\nsize 640 480\naudio  mic\n", // an empty kind (found by fuzzing)
        "{\"version\":1}\n\n\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        fs::remove(m_file);
        appendRaw(text);
        EXPECT_THROW(TrackJournal::read(m_file), TrackDecodeError);
    }
    fs::remove(m_file);
    EXPECT_THROW(TrackJournal::read(m_file), fs::filesystem_error);
}

} // namespace
} // namespace zin
