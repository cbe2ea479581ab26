// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's safety net while it records: the track journal kept in the folder, the
// free-space checks, and a movie writer that fails part way.
#include "capture/RecordingWatch.h"
#include "capture/ScreenRecorder.h"

#include "base/HostClock.h"
#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"
#include "recording/RecordingRecovery.h"
#include "recording/TrackJournal.h"

#include "ScreenRecorderTestSupport.h"
#include "TestDesktop.h"
#include "recording/RecordingFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The errors a recorder reported, with the host time of the first (seconds after its
// time zero).
struct Reported {
    std::mutex mutex;
    std::vector<std::exception_ptr> errors;
    double firstAt = -1;

    void attach(ScreenRecorder& recorder) {
        recorder.setOnError([this, &recorder](std::exception_ptr error) {
            std::lock_guard lock(mutex);
            if (errors.empty()) {
                firstAt =
                    (hostTimeNow() - recorder.originHostTime().value_or(hostTimeNow())).seconds();
            }
            errors.push_back(error);
        });
    }
    bool any() {
        std::lock_guard lock(mutex);
        return !errors.empty();
    }
    // The single error's PlioError text ("" and a test failure otherwise).
    std::string onlyMessage() {
        std::lock_guard lock(mutex);
        EXPECT_EQ(errors.size(), 1u);
        if (errors.empty()) {
            return "";
        }
        try {
            std::rethrow_exception(errors.front());
        } catch (const PlioError& e) {
            return e.message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a PlioError: " << e.what();
        }
        return "";
    }
};

// What a halted recording leaves: a movie that ends where the writing stopped and a
// track within it, no journal, and a folder the editor loads.
void expectFinishedUpTo(const PlioRecording& recording, double haltedBy) {
    EXPECT_LE(recording.duration, haltedBy + 0.05);
    EXPECT_GT(recording.duration, 0.4);
    // The movie's length is rounded to its time scale: within a frame.
    EXPECT_LE(recording.track.duration, recording.duration + 1.0 / 30);
    ASSERT_FALSE(recording.track.samples.empty());
    for (const CursorSample& s : recording.track.samples) {
        EXPECT_LE(s.t, recording.track.duration);
    }
    EXPECT_FALSE(fs::exists(RecordingFolder::journal(recording.folder)));
    EXPECT_EQ(PlioRecording::load(recording.folder), recording);
}

TEST(RecordingWatch, SpaceNeededFollowsTheBitRate) {
    const DiskSpaceNeeds slow = diskSpaceNeeds(4'000'000);
    const DiskSpaceNeeds fast = diskSpaceNeeds(40'000'000);
    // A minute at the rate to start, ten seconds to go on, each with a margin.
    EXPECT_GE(slow.toStart, 4'000'000u / 8 * 60);
    EXPECT_GE(slow.toContinue, 4'000'000u / 8 * 10);
    EXPECT_EQ(fast.toStart - slow.toStart, 36'000'000u / 8 * 60);
    EXPECT_EQ(fast.toContinue - slow.toContinue, 36'000'000u / 8 * 10);
    EXPECT_LT(slow.toContinue, slow.toStart);
    // The real query answers for an existing folder and not for a missing one.
    EXPECT_GT(freeDiskSpace(fs::temp_directory_path()).value_or(0), 0u);
    EXPECT_FALSE(freeDiskSpace("/nonexistent/zin/folder").has_value());
}

TEST(RecordingWatch, TooLittleFreeSpaceRefusesTheStart) {
    REQUIRE_DESKTOP();
    const Display display = test::mainDisplay();
    const std::int64_t rate =
        ScreenRecorder::averageBitRate(int(display.width), int(display.height));
    const std::uint64_t needed = diskSpaceNeeds(rate + 96'000).toStart; // with the microphone
    const std::string refusal =
        L("Ổ đĩa còn quá ít chỗ trống để quay (cần ít nhất %ld MB).", long(needed / 1'000'000 + 1));
    const struct {
        std::optional<std::uint64_t> free;
        bool starts;
    } cases[] = {{needed - 1, false}, {1000, false}, {needed, true}, {std::nullopt, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free.value_or(0));
        ScreenRecorder recorder;
        const fs::path folder = test::freshFolder();
        std::mutex mutex;
        std::vector<fs::path> asked;
        recorder.setFreeSpaceQuery([&](const fs::path& where) {
            std::lock_guard lock(mutex);
            asked.push_back(where);
            return c.free;
        });
        std::string message;
        try {
            recorder.start(display, folder, {}, false, true);
        } catch (const PlioError& e) {
            message = e.message();
        }
        {
            std::lock_guard lock(mutex);
            ASSERT_FALSE(asked.empty());
            EXPECT_EQ(asked.front(), folder);
        }
        EXPECT_EQ(recorder.isRecording(), c.starts);
        if (c.starts) {
            EXPECT_EQ(message, "");
            ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
            recorder.stop();
        } else {
            EXPECT_EQ(message, refusal);
            EXPECT_TRUE(fs::is_empty(folder)) << "nothing is written before the refusal";
        }
    }
}

// The message of the PlioError `f` throws; empty when it throws none.
std::string plioMessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const PlioError& e) {
        return e.message();
    }
    return {};
}

TEST(RecordingWatch, TheJournalKeepsUpWhileRecordingAndGoesAtStop) {
    REQUIRE_DESKTOP();
    ScreenRecorder recorder;
    const fs::path folder = test::freshFolder();
    recorder.start(test::mainDisplay(), folder, {}, true, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    // Samples reach the journal within about a second of being taken.
    std::this_thread::sleep_for(2500ms);
    const TrackJournal::Contents journal = TrackJournal::read(RecordingFolder::journal(folder));
    EXPECT_TRUE(RecordingRecovery::isInterrupted(folder)) << "a kill now would be recoverable";
    // But while we record, the folder is ours alone: the editor's open and a launch's
    // recovery (ours or another process's) leave it as it is.
    EXPECT_TRUE(RecordingRecovery::isBeingRecorded(folder));
    EXPECT_EQ(plioMessageOf([&] { RecordingRecovery::loadRecovering(folder); }),
              L("Bản quay này vẫn đang được ghi. Hãy dừng bản quay rồi mở lại."));
    EXPECT_EQ(plioMessageOf([&] { RecordingRecovery::recover(folder); }),
              L("Bản quay này vẫn đang được ghi. Hãy dừng bản quay rồi mở lại."));
    const RecordingRecovery::RecoveryReport report =
        RecordingRecovery::recoverAll(folder.parent_path());
    EXPECT_TRUE(report.recovered.empty());
    EXPECT_TRUE(report.removed.empty());
    EXPECT_TRUE(fs::exists(RecordingFolder::journal(folder)));
    EXPECT_FALSE(fs::exists(folder / "track.json"));
    const PlioRecording recording = recorder.stop();
    EXPECT_FALSE(RecordingRecovery::isBeingRecorded(folder));

    EXPECT_EQ(journal.width, recording.track.width);
    EXPECT_EQ(journal.height, recording.track.height);
    EXPECT_EQ(journal.audio, std::vector<std::string>{"system"});
    ASSERT_GE(journal.samples.size(), 30u);
    EXPECT_GE(journal.samples.back().t, 1.0);
    // The journal holds exactly the track's first samples.
    ASSERT_LE(journal.samples.size(), recording.track.samples.size());
    EXPECT_TRUE(std::equal(journal.samples.begin(), journal.samples.end(),
                           recording.track.samples.begin()));
    EXPECT_FALSE(fs::exists(RecordingFolder::journal(folder)));
    EXPECT_FALSE(RecordingRecovery::isInterrupted(folder));
}

TEST(RecordingWatch, FreeSpaceRunningLowStopsTheWritingAndIsReported) {
    REQUIRE_DESKTOP();
    ScreenRecorder recorder;
    Reported reported;
    reported.attach(recorder);
    std::atomic<bool> diskFilling = false;
    recorder.setFreeSpaceQuery([&](const fs::path&) -> std::optional<std::uint64_t> {
        return diskFilling ? 10'000'000 : 100'000'000'000;
    });
    const fs::path folder = test::freshFolder();
    recorder.start(test::mainDisplay(), folder, {}, false, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(reported.any());
    diskFilling = true;
    ASSERT_TRUE(test::waitFor([&] { return reported.any(); }));
    EXPECT_EQ(reported.onlyMessage(),
              L("Ổ đĩa sắp đầy nên bản quay đã dừng. Phần đã quay vẫn được giữ lại."));
    // The owner stops when it gets to it; nothing more was written meanwhile.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(recorder.isRecording());
    const PlioRecording recording = recorder.stop();
    expectFinishedUpTo(recording, reported.firstAt);
    EXPECT_EQ(reported.onlyMessage(),
              L("Ổ đĩa sắp đầy nên bản quay đã dừng. Phần đã quay vẫn được giữ lại."));
}

// The folder deleted while recording: the recording stops within about a second with a
// plain message, and the stop says the same instead of failing to write the track.
TEST(RecordingWatch, AFolderDeletedWhileRecordingStopsItAtOnceWithAPlainMessage) {
    REQUIRE_DESKTOP();
    const std::string gone = L("Thư mục của bản quay đã bị xoá nên bản quay đã dừng.");
    ScreenRecorder recorder;
    Reported reported;
    reported.attach(recorder);
    const fs::path folder = test::freshFolder();
    recorder.start(test::mainDisplay(), folder, {}, false, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(reported.any());
    fs::remove_all(folder);
    ASSERT_TRUE(test::waitFor([&] { return reported.any(); }, 3s));
    EXPECT_EQ(reported.onlyMessage(), gone);
    EXPECT_EQ(plioMessageOf([&] { recorder.stop(); }), gone);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(fs::exists(folder)) << "nothing is made again";
}

// The movie stops growing part way (RLIMIT_FSIZE makes every further write fail, as a
// full disk would): what was written stays, with a track cut to it.
TEST(RecordingWatch, AWriterThatFailsEndsTheRecordingKeepingWhatWasWritten) {
    REQUIRE_DESKTOP();
    ScreenRecorder recorder;
    Reported reported;
    reported.attach(recorder);
    const fs::path folder = test::freshFolder();
    recorder.start(test::mainDisplay(), folder, {}, false, false);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    // The first fragment is on disk.
    ASSERT_TRUE(test::waitFor([&] { return fs::file_size(folder / "video.mov") > 0; }));
    std::this_thread::sleep_for(1s);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN); // write() fails with EFBIG instead
    rlimit limited = saved;
    limited.rlim_cur = fs::file_size(folder / "video.mov");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool failed = test::waitFor([&] { return reported.any(); }, 8s);
    // Only the movie was to be cut short: the track is written without the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    ASSERT_TRUE(failed);
    EXPECT_EQ(reported.onlyMessage(), L("Không ghi được video nữa nên bản quay đã dừng. Phần đã "
                                        "quay vẫn được giữ lại."));

    const PlioRecording recording = recorder.stop();
    expectFinishedUpTo(recording, reported.firstAt);
    EXPECT_LE(fs::file_size(folder / "video.mov"), std::uintmax_t(limited.rlim_cur));
    EXPECT_NEAR(recording.track.duration, RecordingRecovery::playableSeconds(folder / "video.mov"),
                1e-6);
}

} // namespace
} // namespace zin
