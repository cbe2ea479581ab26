// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingRecovery.h"

#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"
#include "recording/RecordingFolder.h"
#include "recording/TestMovie.h"
#include "recording/TrackJournal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestMovie;
using test::writeTestMovie;

// Each test works in a temporary root of its own. interrupted() builds a folder there, a test then
// damages it or adds to it, and one of the recovery entry points runs on it: recover() and
// loadRecovering() for one folder, recoverAll() for the root. The checks compare the returned
// recording or report with what is on disk, because a recovery both returns a result and changes
// files: it writes track.json and removes the journal.
class RecordingRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable string, and m_root
        // can only be taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "zin-recovery-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A folder as a killed recorder leaves it: a one-second movie with one audio track
    // and a journal of `samples`.
    fs::path interrupted(const std::string& name, const std::vector<CursorSample>& samples) {
        const fs::path folder = m_root / name;
        fs::create_directories(folder);
        // The checks here are EXPECT, not ASSERT: a fatal gtest assertion returns without a value,
        // which a function returning a path cannot do.
        EXPECT_TRUE(writeTestMovie(folder / "video.mov", TestMovie{.audioTracks = 1}));
        // The journal holds its lock for as long as it lives. As a local it is destroyed on
        // return, so the folder looks abandoned and not as if it were still being recorded.
        TrackJournal journal = TrackJournal::create(RecordingFolder::journal(folder), 64, 48,
                                                    std::vector<std::string>{"system"});
        EXPECT_TRUE(journal.append(samples));
        return folder;
    }

    fs::path m_root;
};

// Builds one sample per time, with values derived from the time and the button state alternating
// by index: times 0 and 0.4 give {0, 0, 1, false} and {0.4, 0.2, 0.6, true}. The same times give
// equal samples on each call, so tests call it again to get the values they expect back.
std::vector<CursorSample> samplesAt(const std::vector<double>& times) {
    std::vector<CursorSample> samples;
    for (const double t : times) {
        samples.push_back({t, t / 2, 1 - t, samples.size() % 2 == 1});
    }
    return samples;
}

TEST_F(RecordingRecoveryTest, TheTrackIsRebuiltFromTheJournalAndCutToTheMovie) {
    const struct {
        const char* name;
        std::vector<double> times;
        // How many of the leading samples must survive. In the first case 1.2 and 1.6 lie after
        // the end of the one-second movie, which leaves 0, 0.4 and 0.8.
        std::size_t kept;
        double duration; // < 0: the movie's length
    } cases[] = {
        {"samples beyond the movie", {0, 0.4, 0.8, 1.2, 1.6}, 3, -1},
        {"samples ending before the movie", {0, 0.25, 0.5}, 3, 0.5},
        {"no samples", {}, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = interrupted(c.name, samplesAt(c.times));
        // Measured before the recovery runs, so that the duration check below has the movie's own
        // length to compare with and not the nominal second.
        const double movie = MediaAsset(folder / "video.mov").durationSeconds();
        // The length need not be exactly one second, since audio is written in whole encoder
        // frames. The tolerance keeps it between 0.85 and 1.15, so it falls between the samples at
        // 0.8 and 1.2 and the expected count of 3 holds.
        ASSERT_NEAR(movie, 1.0, 0.15);
        ASSERT_TRUE(RecordingRecovery::isInterrupted(folder));

        const PlioRecording recording = RecordingRecovery::recover(folder);
        EXPECT_EQ(recording.folder, folder);
        EXPECT_FALSE(fs::exists(RecordingFolder::journal(folder)));
        EXPECT_FALSE(RecordingRecovery::isInterrupted(folder));
        // The returned track and the one written to disk must agree, since later loads see just
        // the file.
        EXPECT_EQ(Track::read(folder / "track.json"), recording.track);

        const std::vector<CursorSample> all = samplesAt(c.times);
        EXPECT_EQ(recording.track.samples,
                  std::vector<CursorSample>(all.begin(), all.begin() + std::ptrdiff_t(c.kept)));
        // When the samples stop early, the track ends with the last of them (0.5). When they run
        // past the movie, or there are none, it takes the movie's length.
        EXPECT_DOUBLE_EQ(recording.track.duration, c.duration < 0 ? movie : c.duration);
        EXPECT_EQ(recording.track.width, 64);
        EXPECT_EQ(recording.track.height, 48);
        EXPECT_EQ(recording.track.audio, std::vector<std::string>{"system"});
        ASSERT_EQ(recording.audioTracks.size(), 1u);
        EXPECT_EQ(recording.audioTracks[0].kind, "system");
    }
}

// Each case starts from a folder that could be recovered and spoils one thing. recover() with its
// default need for the journal must then throw, and the folder must hold the same names and sizes
// as before the call.
TEST_F(RecordingRecoveryTest, FoldersThatAreNotInterruptedOrHoldNoMovieAreLeftAlone) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"finished: track.json present",
         [](const fs::path& f) { std::ofstream(f / "track.json") << "{}"; }},
        {"no journal", [](const fs::path& f) { fs::remove(RecordingFolder::journal(f)); }},
        {"no movie", [](const fs::path& f) { fs::remove(f / "video.mov"); }},
        {"killed before the first fragment",
         [](const fs::path& f) { std::ofstream(f / "video.mov", std::ios::trunc); }},
        {"journal without its header",
         [](const fs::path& f) { std::ofstream(RecordingFolder::journal(f)) << "s 0 0 0 0\n"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = interrupted(c.name, samplesAt({0, 0.5}));
        c.damage(folder);
        // Taken after the damage, so that it records just what recover() itself might change. An
        // entry is the name and the size, for example "track.json:2" for the finished case.
        std::vector<std::string> before;
        for (const auto& entry : fs::directory_iterator(folder)) {
            before.push_back(entry.path().filename().string() + ":" +
                             std::to_string(fs::file_size(entry.path())));
        }
        try {
            RecordingRecovery::recover(folder);
            ADD_FAILURE() << "recovered";
        } catch (const PlioError& e) {
            EXPECT_EQ(e.message(), L("Không khôi phục được bản quay này."));
        }
        std::vector<std::string> after;
        for (const auto& entry : fs::directory_iterator(folder)) {
            after.push_back(entry.path().filename().string() + ":" +
                            std::to_string(fs::file_size(entry.path())));
        }
        // A directory iterator gives entries in no particular order, so both lists are sorted
        // before they are compared.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
    }
}

// Asked for by the user, a folder whose movie plays is kept whatever became of its
// journal: the track is what the journal still gives, at worst the movie's size and
// length with no samples, and the notice says what was lost.
TEST_F(RecordingRecoveryTest, AskedForAFolderWithAPlayableMovieIsRebuiltFromTheMovie) {
    const std::string lost = L("Không đọc được đường đi của con trỏ trong bản quay này, nên "
                               "video được mở mà không có con trỏ và cú nhấp.");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::size_t samples;
        bool lost;
    } cases[] = {
        {"no journal", [](const fs::path& f) { fs::remove(RecordingFolder::journal(f)); }, 0, true},
        {"empty journal",
         [](const fs::path& f) { std::ofstream(RecordingFolder::journal(f), std::ios::trunc); }, 0,
         true},
        {"journal without its header",
         [](const fs::path& f) { std::ofstream(RecordingFolder::journal(f)) << "s 0 0 0 0\n"; }, 0,
         true},
        {"garbled samples after the first",
         [](const fs::path& f) {
             // Appending keeps the header and the two good samples. Reading stops at the garbled
             // line, so both samples survive and no notice is expected.
             std::ofstream(RecordingFolder::journal(f), std::ios::app) << "s x\x01\n";
         },
         2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = interrupted(c.name, samplesAt({0, 0.5}));
        c.damage(folder);
        const double movie = MediaAsset(folder / "video.mov").durationSeconds();

        // With the journal optional, damage that the default call refuses, such as a missing
        // journal, leads to a rebuilt track.
        const PlioRecording recording =
            RecordingRecovery::recover(folder, RecordingRecovery::JournalNeed::optional);
        EXPECT_EQ(recording.track.samples.size(), c.samples);
        EXPECT_EQ(recording.notice, c.lost ? lost : "");
        EXPECT_EQ(recording.track.width, 64);
        EXPECT_EQ(recording.track.height, 48);
        // Without samples the track is as long as the movie. In the garbled case the last good
        // sample, at 0.5, sets the length.
        EXPECT_DOUBLE_EQ(recording.track.duration, c.lost ? movie : 0.5);
        // Expected even where the journal that named the audio kinds is gone, so the movie's
        // single audio track must be given this kind without it.
        EXPECT_EQ(recording.track.audio, std::vector<std::string>{"system"});
        ASSERT_EQ(recording.audioTracks.size(), 1u);
        EXPECT_FALSE(fs::exists(RecordingFolder::journal(folder)));
        EXPECT_EQ(Track::read(folder / "track.json"), recording.track);
        // The editor's open does the same.
        EXPECT_EQ(RecordingRecovery::loadRecovering(folder).track, recording.track);
    }
    // Nothing playable is still nothing to rebuild.
    const fs::path empty = interrupted("empty movie", samplesAt({0}));
    fs::remove(RecordingFolder::journal(empty));
    std::ofstream(empty / "video.mov", std::ios::trunc);
    EXPECT_THROW(RecordingRecovery::recover(empty, RecordingRecovery::JournalNeed::optional),
                 PlioError);
    EXPECT_FALSE(fs::exists(empty / "track.json"));
}

// What stands in a file's place is looked at before it is read: a FIFO must not block
// the recovery (nor the launch's worker), a device or a huge journal must not fill the
// memory. The journal is needed: refused, the folder left as it was; asked for by the
// user: rebuilt from the movie without the journal. No movie that plays: refused.
TEST_F(RecordingRecoveryTest, FifosDevicesAndHugeFilesAreRefusedWithoutReadingThem) {
    auto fifo = [](const fs::path& file) {
        // mkfifo fails if the path already exists, so the regular file has to go first.
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        // Tells whether the planted file leaves the movie playable, and so whether a recovery that
        // can do without the journal must succeed or be refused too.
        bool movieUsable;
    } cases[] = {
        {"FIFO journal", [&](const fs::path& f) { fifo(RecordingFolder::journal(f)); }, true},
        {"journal linked to /dev/zero",
         [](const fs::path& f) {
             fs::remove(RecordingFolder::journal(f));
             fs::create_symlink("/dev/zero", RecordingFolder::journal(f));
         },
         true},
        {"journal of 4 GiB",
         [](const fs::path& f) {
             // Growing the file this way writes no data; the added range reads as zeros. The shift
             // is done in uintmax_t because 4 << 30 does not fit in a 32-bit int.
             fs::resize_file(RecordingFolder::journal(f), std::uintmax_t{4} << 30);
         },
         true},
        {"FIFO movie", [&](const fs::path& f) { fifo(f / "video.mov"); }, false},
        {"movie linked to /dev/zero",
         [](const fs::path& f) {
             fs::remove(f / "video.mov");
             fs::create_symlink("/dev/zero", f / "video.mov");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = interrupted(c.name, samplesAt({0, 0.5}));
        c.plant(folder);
        // Should a FIFO be opened for reading after all, a writer coming and going lets
        // the test end, failing.
        std::atomic<bool> done = false;
        std::atomic<bool> blocked = false;
        // Waits up to 100 times 50 ms, about five seconds, for the main thread to finish. After
        // that it takes the recovery to be stuck and opens both possible FIFOs for writing to
        // release it.
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !done; ++i) {
                std::this_thread::sleep_for(50ms);
            }
            if (done) {
                return;
            }
            blocked = true;
            for (const char* name : {"video.mov", RecordingFolder::journalName}) {
                // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody reads it,
                // so the watchdog cannot get stuck itself. If a reader is waiting, the open
                // succeeds and wakes it, and the close then gives it end of file.
                const int fd = ::open((folder / name).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
        // This call needs the journal, so it must throw in all five cases, including those whose
        // movie is intact.
        EXPECT_THROW(RecordingRecovery::recover(folder), PlioError);
        EXPECT_FALSE(fs::exists(folder / "track.json"));
        EXPECT_TRUE(RecordingRecovery::recoverAll(m_root).recovered.empty());
        if (c.movieUsable) {
            // The refused attempts above must have left the movie in place, or this one would have
            // nothing to rebuild from.
            const PlioRecording recording =
                RecordingRecovery::recover(folder, RecordingRecovery::JournalNeed::optional);
            EXPECT_TRUE(recording.track.samples.empty());
            EXPECT_FALSE(recording.notice.empty());
        } else {
            EXPECT_THROW(RecordingRecovery::loadRecovering(folder), PlioError);
            EXPECT_FALSE(fs::exists(folder / "track.json"));
        }
        // Set before the join, otherwise the watchdog would wait out its five seconds and report a
        // block that did not happen.
        done = true;
        watchdog.join();
        // Read after the join, when the watchdog can no longer change it.
        EXPECT_FALSE(blocked) << "a FIFO was opened for reading";
        // recoverAll() scans the whole root, so each case clears its folder and the next one sees
        // just its own.
        fs::remove_all(folder);
    }
}

// Puts folders in different states side by side and checks what one pass does to each: recovered,
// removed or left alone. A second pass must then find nothing to do.
TEST_F(RecordingRecoveryTest, RecoverAllFinishesEveryInterruptedFolderAndSkipsTheRest) {
    // Created before the folder with the earlier name, so creation order and name order differ and
    // the check on the report can tell them apart.
    const fs::path first = interrupted("2026-01-02 10.00.00", samplesAt({0, 0.5}));
    const fs::path second = interrupted("2026-01-01 09.00.00", samplesAt({0.1}));
    const fs::path broken = interrupted("2026-01-03 08.00.00", samplesAt({0}));
    // An empty movie beside a journal, with nothing else in the folder: the whole folder is
    // expected to go.
    std::ofstream(broken / "video.mov", std::ios::trunc);
    const fs::path hidden = interrupted(".hidden", samplesAt({0}));

    // Killed before its first fragment, but the user put a file of their own beside it.
    const fs::path kept = interrupted("2026-01-04 08.00.00", samplesAt({0}));
    std::ofstream(kept / "video.mov", std::ios::trunc);
    std::ofstream(kept / "notes.txt") << "mine";
    // A movie that holds bytes but does not play is not ours to remove.
    const fs::path garbled = interrupted("2026-01-05 08.00.00", samplesAt({0}));
    std::ofstream(garbled / "video.mov", std::ios::trunc) << "not a movie";

    const RecordingRecovery::RecoveryReport report = RecordingRecovery::recoverAll(m_root);
    // The expected order is by folder name, 2026-01-01 before 2026-01-02.
    EXPECT_EQ(report.recovered, (std::vector<fs::path>{second, first}));
    // Both count as removed although the folder `kept` itself stays: it loses the empty movie and
    // the journal and keeps notes.txt.
    EXPECT_EQ(report.removed, (std::vector<fs::path>{broken, kept}));
    EXPECT_TRUE(fs::exists(first / "track.json"));
    EXPECT_TRUE(fs::exists(second / "track.json"));
    EXPECT_FALSE(fs::exists(broken));
    EXPECT_FALSE(fs::exists(kept / "video.mov"));
    EXPECT_FALSE(fs::exists(RecordingFolder::journal(kept)));
    EXPECT_TRUE(fs::exists(kept / "notes.txt"));
    EXPECT_TRUE(RecordingRecovery::isInterrupted(garbled));
    EXPECT_TRUE(RecordingRecovery::isInterrupted(hidden));
    // Nothing is left to do (or to say) a second time.
    const RecordingRecovery::RecoveryReport again = RecordingRecovery::recoverAll(m_root);
    EXPECT_TRUE(again.recovered.empty());
    EXPECT_TRUE(again.removed.empty());
    // A root that does not exist gives an empty report and no exception.
    EXPECT_TRUE(RecordingRecovery::recoverAll(m_root / "missing").recovered.empty());
}

// A folder whose journal a live writer holds (here, in this process) is being recorded:
// nothing finishes, changes or removes it; once the writer is gone, it is recovered.
TEST_F(RecordingRecoveryTest, AFolderBeingRecordedIsLeftAlone) {
    // Built by hand and not with interrupted(), whose journal is closed on return. This test needs
    // the writer alive, and std::optional lets it end the writer at a chosen moment.
    const fs::path folder = m_root / "live";
    fs::create_directories(folder);
    std::optional<TrackJournal> journal =
        TrackJournal::create(RecordingFolder::journal(folder), 64, 48, {"system"});
    ASSERT_TRUE(journal->append(samplesAt({0, 0.5})));
    EXPECT_TRUE(RecordingRecovery::isBeingRecorded(folder));
    const std::string stillRecorded =
        L("Bản quay này vẫn đang được ghi. Hãy dừng bản quay rồi mở lại.");
    // Before its movie exists, before its first fragment (an empty movie), and after.
    for (const int stage : {0, 1, 2}) {
        SCOPED_TRACE(stage);
        if (stage == 1) {
            std::ofstream(folder / "video.mov", std::ios::trunc);
        }
        if (stage == 2) {
            fs::remove(folder / "video.mov");
            ASSERT_TRUE(writeTestMovie(folder / "video.mov", TestMovie{.audioTracks = 1}));
        }
        // With no movie at all, in stage 0, just loadRecovering() and recoverAll() are checked.
        if (stage > 0) {
            for (const auto need : {RecordingRecovery::JournalNeed::required,
                                    RecordingRecovery::JournalNeed::optional}) {
                try {
                    RecordingRecovery::recover(folder, need);
                    ADD_FAILURE() << "recovered";
                } catch (const PlioError& e) {
                    EXPECT_EQ(e.message(), stillRecorded);
                }
            }
        }
        try {
            RecordingRecovery::loadRecovering(folder);
            ADD_FAILURE() << "opened";
        } catch (const PlioError& e) {
            EXPECT_EQ(e.message(), stillRecorded);
        }
        // In stage 1 the folder has the same empty movie that gets an abandoned folder removed. An
        // empty report here shows that the live writer takes precedence.
        const RecordingRecovery::RecoveryReport report = RecordingRecovery::recoverAll(m_root);
        EXPECT_TRUE(report.recovered.empty());
        EXPECT_TRUE(report.removed.empty());
        EXPECT_TRUE(fs::exists(RecordingFolder::journal(folder)));
        EXPECT_EQ(fs::exists(folder / "video.mov"), stage > 0);
        EXPECT_FALSE(fs::exists(folder / "track.json"));
    }
    journal.reset(); // the recorder died
    EXPECT_FALSE(RecordingRecovery::isBeingRecorded(folder));
    // The folder still holds the playable movie of stage 2, so releasing the lock is all it takes
    // for the same call to recover it.
    EXPECT_EQ(RecordingRecovery::recoverAll(m_root).recovered, std::vector<fs::path>{folder});
    EXPECT_EQ(Track::read(folder / "track.json").samples, samplesAt({0, 0.5}));
}

TEST_F(RecordingRecoveryTest, LoadRecoveringOpensInterruptedAndFinishedFoldersAlike) {
    const fs::path folder = interrupted("cut off", samplesAt({0, 0.5}));
    // The first load has to recover the folder. The later ones read the result, and plain load()
    // must accept it as well.
    const PlioRecording recovered = RecordingRecovery::loadRecovering(folder);
    EXPECT_EQ(recovered.track.samples, samplesAt({0, 0.5}));
    // Now a finished folder: loading it again gives the same recording.
    EXPECT_EQ(RecordingRecovery::loadRecovering(folder), recovered);
    EXPECT_EQ(PlioRecording::load(folder), recovered);
}

} // namespace
} // namespace zin
