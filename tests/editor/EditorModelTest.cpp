// SPDX-License-Identifier: GPL-3.0-or-later
// The editor model with real recordings: loading, choosing a folder, the preview's audio
// mix, and the export flow from the save panel to the finished movie.
#include "editor/EditorTestSupport.h"

#include "camera/ExportSettings.h"
#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioFolders.h"
#include "recording/RecordingEdits.h"
#include "recording/RecordingFolder.h"
#include "recording/RecordingRecovery.h"
#include "recording/TrackJournal.h"

#include <QSignalSpy>
#include <QStandardPaths>

#include <cctype>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace zin {
namespace {

using test::EditorHarness;
using test::ExportTestTone;
using test::MediaTempDir;
namespace fs = std::filesystem;

fs::path moviesFolder() {
    return fs::path(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString());
}

// "ZinPlio yyyy-MM-dd HH.mm.ss.mp4"
bool isStampedMovieName(const std::string& name) {
    // Each '0' stands for one digit and every other character must match itself. Only the form is
    // checked, so "ZinPlio 9999-99-99 99.99.99.mp4" would pass too.
    const std::string shape = "ZinPlio 0000-00-00 00.00.00.mp4";
    if (name.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // isdigit is undefined for negative values, which a plain char holding a non-ASCII byte
        // can have, hence the cast.
        const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        // For shape "0" a non-digit fails; for any other shape character, such as '-' or the '4'
        // of ".mp4", a difference fails.
        if (shape[i] == '0' ? !digit : name[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

TEST(EditorModelTest, StartsEmpty) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    EXPECT_FALSE(model->recording().has_value());
    EXPECT_FALSE(model->exporting());
    EXPECT_EQ(model->progress(), 0);
    EXPECT_FALSE(model->message().has_value());
    EXPECT_EQ(model->player().currentItem(), nullptr);
}

TEST(EditorModelTest, LoadPausesAndShowsTheRecordingAtOnce) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording first = test::writeEditorTestRecording(dir.path() / "a");
    model->load(first);
    ASSERT_TRUE(model->recording().has_value());
    EXPECT_EQ(*model->recording(), first);
    auto item = model->player().currentItem();
    ASSERT_NE(item, nullptr); // no delay: built inside load
    EXPECT_EQ(item->videoURL, first.videoURL);
    EXPECT_DOUBLE_EQ(item->duration, first.duration);
    // The preview has the export's picture, scaled down: vertical 1080 x 1920.
    const Size size = item->composition->renderSize();
    // The height is the long side of a vertical picture, so it must equal the preview limit
    // exactly. The ratio, 0.5625, gets a tolerance because the width may not scale to exactly that
    // fraction.
    EXPECT_DOUBLE_EQ(size.height, EditorModel::previewLongSide);
    EXPECT_NEAR(size.width / size.height, 1080.0 / 1920.0, 0.01);
    // The item exists as soon as load returns, but the first drawn frame may come later and has to
    // be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return !model->player().currentFrame().isNull(); }));

    // Playing first gives the second load something to stop; otherwise the rate of 0 below would
    // prove nothing.
    model->player().play();
    ASSERT_EQ(model->player().rate(), 1);
    // Created after the first load, so the single signal counted below belongs to the second one.
    QSignalSpy recordingChanged(model.get(), &EditorModel::recordingChanged);
    const PlioRecording second = test::writeEditorTestRecording(dir.path() / "b");
    model->load(second);
    EXPECT_EQ(recordingChanged.count(), 1);
    EXPECT_EQ(model->player().rate(), 0);
    EXPECT_EQ(model->player().currentItem()->videoURL, second.videoURL);
}

// The user's edits: read when the folder opens (a file that cannot be used is said
// once and the recording opens unedited), written a moment after each change, undone
// and redone, shown in the preview's range, and exported as the preview plays them.
TEST(EditorModelTest, EditsAreReadSavedUndoneAndExportedAsThePreviewPlaysThem) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    const fs::path file = RecordingFolder::edits(recording.folder);
    std::ofstream(file) << "{\"version\": 1, \"trim\": \"all of it\"}";
    model->load(recording);
    ASSERT_TRUE(model->message().has_value()) << "a damaged edits.json is said";
    EXPECT_NE(model->message()->find("edits.json"), std::string::npos) << *model->message();
    EXPECT_TRUE(model->edits().empty());
    EXPECT_DOUBLE_EQ(model->player().currentItem()->start, 0);
    model->setMessage(std::nullopt);

    // A trim: the preview plays only the kept part, and the file follows after a moment.
    RecordingEdits edits;
    edits.trim = Trim{0.5, 1.5};
    model->setEdits(edits);
    EXPECT_TRUE(model->canUndo());
    // At once, not after the settings' rebuild delay.
    EXPECT_FALSE(model->previewPending());
    EXPECT_DOUBLE_EQ(model->player().currentItem()->start, 0.5);
    EXPECT_DOUBLE_EQ(model->player().currentItem()->duration, 1.5);
    EXPECT_DOUBLE_EQ(model->player().currentTime(), 0.5);
    ASSERT_TRUE(test::waitUntil([&] {
        return loadRecordingEdits(recording.folder, editLimits(recording.duration)).edits == edits;
    }));

    // Hand-set zooms (one drag = one step), undone and redone.
    RecordingEdits zoomed = edits;
    zoomed.zooms = std::vector<ZoomEdit>{{0.6, 1.0, 2.0}};
    model->setEdits(zoomed);
    zoomed.zooms->front().end = 1.2;
    model->setEdits(zoomed, EditorModel::EditStep::continuing);
    EXPECT_TRUE(model->previewPending()) << "a drag's moves wait for the rebuild delay";
    model->undo();
    EXPECT_EQ(model->edits(), edits);
    model->redo();
    EXPECT_EQ(model->edits(), zoomed);
    EXPECT_FALSE(model->canRedo());
    // Out-of-range edits are fitted, never kept as given.
    RecordingEdits wild;
    wild.trim = Trim{-3, 99};
    model->setEdits(wild);
    EXPECT_EQ(model->edits().trim, (Trim{0, recording.duration}));

    model->undo();
    model->saveEditsNow();
    EXPECT_EQ(RecordingEdits::read(file, editLimits(recording.duration)), zoomed);

    // The export writes the kept second.
    const fs::path clip = dir.path() / "clip.mp4";
    harness.panels->saveAnswers.push_back(clip);
    model->exportMovie();
    ASSERT_TRUE(test::waitUntil([&] { return !model->exporting(); }, 60000));
    EXPECT_FALSE(model->message().has_value());
    EXPECT_NEAR(MediaAsset(clip).durationSeconds(), 1.0, 0.05);

    // A file that cannot be replaced (a folder in its place): said once, however many
    // changes follow, and the edits stay in the editor.
    fs::remove(file);
    fs::create_directory(file);
    for (const double end : {1.4, 1.3}) {
        zoomed.trim->end = end;
        model->setEdits(zoomed);
        model->saveEditsNow();
    }
    ASSERT_TRUE(model->message().has_value());
    model->setMessage(std::nullopt);
    zoomed.trim->end = 1.2;
    model->setEdits(zoomed);
    model->saveEditsNow();
    EXPECT_FALSE(model->message().has_value()) << "said only once";
    EXPECT_EQ(model->edits(), zoomed);
    fs::remove(file);

    // Reset: back to the whole recording and the automatic zoom, also in the file.
    model->resetEdits();
    EXPECT_TRUE(model->edits().empty());
    model->saveEditsNow();
    EXPECT_TRUE(RecordingEdits::read(file, editLimits(recording.duration)).empty());
}

TEST(EditorModelTest, AudioMixSilencesTheTracksSwitchedOff) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    ExportSettings settings;
    settings.micAudio = false;
    auto model = harness.makeModel();
    // Set before load, so that the item load builds already carries the mix for these settings.
    model->setSettings(settings);
    const PlioRecording recording = test::writeEditorTestRecording(
        dir.path() / "rec", {ExportTestTone{.kind = "system", .hz = 440, .end = 2},
                             ExportTestTone{.kind = "mic", .hz = 880, .end = 2}});
    ASSERT_EQ(recording.audioTracks.size(), 2u);
    model->load(recording);
    auto item = model->player().currentItem();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->audioMix.has_value());
    // One entry per track, in the order of audioTracks: the system track at full volume and the
    // microphone silent because micAudio is off. A track switched off keeps its entry with volume
    // 0 rather than being left out.
    const std::vector<PreviewAudioMixInput> expected = {
        {.trackID = recording.audioTracks[0].id, .volume = 1.0},
        {.trackID = recording.audioTracks[1].id, .volume = 0.0}};
    EXPECT_EQ(*item->audioMix, expected);

    // Both off: every track stays in the mix, silent.
    settings.systemAudio = false;
    model->setSettings(settings);
    // Called directly so that the test need not wait for the delayed rebuild that follows a
    // settings change.
    model->rebuildPreview();
    // Fetched again because the rebuild gives the player a new item; the old pointer would still
    // show the earlier mix.
    item = model->player().currentItem();
    ASSERT_TRUE(item->audioMix.has_value());
    ASSERT_EQ(item->audioMix->size(), 2u);
    EXPECT_EQ((*item->audioMix)[0].volume, 0.0);
    EXPECT_EQ((*item->audioMix)[1].volume, 0.0);

    // A recording without audio tracks has no mix.
    model->load(test::writeEditorTestRecording(dir.path() / "silent"));
    EXPECT_FALSE(model->player().currentItem()->audioMix.has_value());
}

TEST(EditorModelTest, ChooseRecordingAsksInTheRecordingsRootAndLoads) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");

    // Cancel: nothing changes, nothing is reported.
    harness.panels->folderAnswers.push_back(std::nullopt);
    model->chooseRecording();
    ASSERT_EQ(harness.panels->folderQuestions.size(), 1u);
    // The folder is compared with the path spelled out here as well as with PlioFolders::root(),
    // so a change of root() itself is noticed too.
    EXPECT_EQ(harness.panels->folderQuestions[0].directory, moviesFolder() / "ZinPlio");
    EXPECT_EQ(harness.panels->folderQuestions[0].directory, PlioFolders::root());
    EXPECT_TRUE(std::filesystem::is_directory(PlioFolders::root())) << "made for the panel";
    EXPECT_EQ(harness.panels->folderQuestions[0].message,
              L("Chọn thư mục bản quay (có video.mov và track.json)."));
    // Nothing was started that could change anything later.
    EXPECT_FALSE(model->loadingRecording());
    EXPECT_FALSE(model->recording().has_value());
    EXPECT_FALSE(model->message().has_value());

    // A folder that loads becomes the recording being edited.
    harness.panels->folderAnswers.push_back(dir.path() / "rec");
    model->chooseRecording();
    // No recording was loaded before, so the first value to appear has to come from this choice.
    ASSERT_TRUE(test::waitUntil([&] { return model->recording().has_value(); }));
    EXPECT_EQ(model->recording()->videoURL, recording.videoURL);
    EXPECT_NE(model->player().currentItem(), nullptr);
    EXPECT_FALSE(model->message().has_value());

    // A folder without a movie: the loader's message, and the recording stays.
    fs::create_directories(dir.path() / "empty");
    harness.panels->folderAnswers.push_back(dir.path() / "empty");
    // Placed before both failing loads: the first message signal comes from the empty folder, the
    // second from the broken one. The wait further down relies on that count.
    QSignalSpy messages(model.get(), &EditorModel::messageChanged);
    model->chooseRecording();
    ASSERT_TRUE(test::waitUntil([&] { return model->message().has_value(); }));
    EXPECT_EQ(*model->message(), L("Không thấy video.mov trong thư mục này."));
    // A failed load must leave the recording being edited untouched.
    EXPECT_EQ(model->recording()->videoURL, recording.videoURL);

    // A broken track file: the decoder's own message replaces the unshown one.
    fs::create_directories(dir.path() / "broken");
    // The movie is a good copy, which leaves track.json as the only thing that can make this
    // folder fail.
    fs::copy_file(recording.videoURL, dir.path() / "broken" / "video.mov");
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the folder is chosen.
    std::ofstream(dir.path() / "broken" / "track.json") << "{not json";
    harness.panels->folderAnswers.push_back(dir.path() / "broken");
    // Copied now, because the next failure overwrites the message it is compared with.
    const std::string first = *model->message();
    model->chooseRecording();
    // Waiting for message() to have a value would end at once, since the earlier message is still
    // set. The signal count tells the two apart.
    ASSERT_TRUE(test::waitUntil([&] { return messages.count() >= 2; }));
    ASSERT_TRUE(model->message().has_value());
    EXPECT_NE(*model->message(), first);
    EXPECT_FALSE(model->message()->empty());
    EXPECT_EQ(model->recording()->videoURL, recording.videoURL);

    // The view's alert clears it.
    model->setMessage(std::nullopt);
    EXPECT_FALSE(model->message().has_value());
}

// Two folders chosen one after the other load at the same time; the first one is slow.
// Whatever order they finish in, the folder chosen last is the one being edited.
TEST(EditorModelTest, TheFolderChosenLastWinsOverASlowerEarlierOne) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    const PlioRecording slow = test::writeEditorTestRecording(dir.path() / "slow");
    const PlioRecording fast = test::writeEditorTestRecording(dir.path() / "fast");
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Only the slow folder blocks; the fast one goes straight to the normal loader. The lambda
    // refers to locals of this test, so they must outlive every load the model has started.
    harness.loadRecording = [&](const fs::path& folder) {
        if (folder == slow.folder) {
            std::unique_lock lock(mutex);
            // The predicate makes the wait return at once if release is already true, so a load
            // that reaches this point after the release does not hang.
            released.wait(lock, [&] { return release; });
        }
        return PlioRecording::load(folder);
    };
    auto model = harness.makeModel();
    // Lets the slow load go on however the test ends (the model waits for its workers).
    struct Release {
        std::function<void()> go;
        // releaseAtEnd is declared after model and therefore destroyed before it. If an assertion
        // ends the test early, the blocked load is freed here first; in the other order the
        // model's destructor would wait for a load that nobody releases. Running go a second time
        // after the explicit call only sets the flag again.
        ~Release() { go(); }
    } releaseAtEnd{[&] {
        {
            // The flag changes under the mutex so that the change cannot fall between the waiter's
            // check and its going to sleep, which would lose the notification.
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }};

    // The first call takes the slow folder and the second the fast one, so the fast folder is the
    // later choice.
    harness.panels->folderAnswers = {slow.folder, fast.folder};
    model->chooseRecording();
    model->chooseRecording();
    // The slow load is still blocked, so the only recording that can appear is the fast one.
    ASSERT_TRUE(test::waitUntil([&] { return model->recording().has_value(); }));
    EXPECT_EQ(model->recording()->videoURL, fast.videoURL);
    EXPECT_TRUE(model->loadingRecording()); // the slow one is still under way

    releaseAtEnd.go();
    // loadingRecording() turns false only once the slow load has ended as well. The checks after
    // this therefore see the state after the late result has arrived and been dropped.
    ASSERT_TRUE(test::waitUntil([&] { return !model->loadingRecording(); }));
    ASSERT_TRUE(model->recording().has_value());
    EXPECT_EQ(model->recording()->videoURL, fast.videoURL);
    // The player is checked besides the recording, because a late result could replace the preview
    // even if the recording stayed.
    ASSERT_NE(model->player().currentItem(), nullptr);
    EXPECT_EQ(model->player().currentItem()->videoURL, fast.videoURL);
    EXPECT_FALSE(model->message().has_value());
}

// A folder whose recording was cut off (movie and journal, no track.json) opens: it is
// finished first, its track rebuilt from the journal.
TEST(EditorModelTest, AnInterruptedFolderIsRecoveredThenOpened) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    const PlioRecording original = test::writeEditorTestRecording(dir.path() / "cut off");
    ASSERT_FALSE(original.track.samples.empty());
    {
        TrackJournal journal = TrackJournal::create(
            RecordingFolder::journal(original.folder), original.track.width, original.track.height,
            original.track.audio.value_or(std::vector<std::string>{}));
        ASSERT_TRUE(journal.append(original.track.samples));
    }
    fs::remove(original.folder / "track.json");
    ASSERT_TRUE(RecordingRecovery::isInterrupted(original.folder));

    auto model = harness.makeModel();
    harness.panels->folderAnswers.push_back(original.folder);
    model->chooseRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !model->loadingRecording(); }));
    EXPECT_FALSE(model->message().has_value()) << model->message().value_or("");
    ASSERT_TRUE(model->recording().has_value());
    std::vector<CursorSample> expected = original.track.samples;
    std::erase_if(expected,
                  [&](const CursorSample& s) { return s.t > model->recording()->track.duration; });
    EXPECT_EQ(model->recording()->track.samples, expected);
    EXPECT_EQ(model->recording()->videoURL, original.videoURL);
    EXPECT_TRUE(fs::exists(original.folder / "track.json"));
    EXPECT_FALSE(RecordingRecovery::isInterrupted(original.folder));
}

// A cut-off folder whose journal is gone still opens: its movie plays, and the user is
// told the cursor was lost.
TEST(EditorModelTest, ACutOffFolderWithoutItsJournalOpensAndSaysWhatWasLost) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    const PlioRecording original = test::writeEditorTestRecording(dir.path() / "cut off");
    fs::remove(original.folder / "track.json");

    auto model = harness.makeModel();
    harness.panels->folderAnswers.push_back(original.folder);
    model->chooseRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !model->loadingRecording(); }));
    ASSERT_TRUE(model->recording().has_value()) << model->message().value_or("");
    EXPECT_TRUE(model->recording()->track.samples.empty());
    EXPECT_EQ(model->recording()->videoURL, original.videoURL);
    EXPECT_EQ(model->message(), L("Không đọc được đường đi của con trỏ trong bản quay này, nên "
                                  "video được mở mà không có con trỏ và cú nhấp."));
    EXPECT_TRUE(fs::exists(original.folder / "track.json"));
}

// A loader failing with an exception that carries no text still gives the user a text.
TEST(EditorModelTest, AFailureWithoutATextShowsTheFolderMessage) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    // The return type is spelled out because a body that only throws would otherwise be deduced to
    // return void.
    harness.loadRecording = [](const fs::path&) -> PlioRecording { throw std::runtime_error(""); };
    auto model = harness.makeModel();
    harness.panels->folderAnswers.push_back(dir.path());
    model->chooseRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !model->loadingRecording(); }));
    ASSERT_TRUE(model->message().has_value());
    // The fallback is the same text a folder without a movie gives.
    EXPECT_EQ(*model->message(), L("Không thấy video.mov trong thư mục này."));
    EXPECT_FALSE(model->recording().has_value());
}

TEST(EditorModelTest, ExportWritesTheMovieReportsProgressAndNotifies) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    ExportSettings settings;
    settings.format = ExportFormat::horizontal;
    model->setSettings(settings);
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    model->load(recording);
    // Moves the playhead and plays, so the test can see that export pauses the preview and still
    // writes all 120 frames, not just those after 0.7 s.
    model->player().seek(0.7);
    model->player().play();

    const fs::path destination = dir.path() / "clip.mp4";
    harness.panels->saveAnswers.push_back(destination);
    // Expected to fire twice in all, once when the export starts and once when it ends.
    QSignalSpy exporting(model.get(), &EditorModel::exportingChanged);
    std::vector<double> progress;
    QObject::connect(model.get(), &EditorModel::progressChanged,
                     [&] { progress.push_back(model->progress()); });

    // The stamp has a resolution of one second, and the clock may tick during exportMovie. If
    // before is 14.07.09 and after is 14.07.10, the proposed name may carry either.
    const std::string before = PlioFolders::stamp();
    model->exportMovie();
    const std::string after = PlioFolders::stamp();

    // The panel proposes "ZinPlio <stamp>.mp4" in the Movies folder.
    ASSERT_EQ(harness.panels->saveQuestions.size(), 1u);
    const auto& question = harness.panels->saveQuestions[0];
    EXPECT_EQ(question.directory, moviesFolder());
    EXPECT_TRUE(isStampedMovieName(question.proposedName)) << question.proposedName;
    EXPECT_TRUE(question.proposedName == "ZinPlio " + before + ".mp4" ||
                question.proposedName == "ZinPlio " + after + ".mp4")
        << question.proposedName;

    // exportMovie returns while the movie is still being written, which is what allows the second
    // call and the settings change below to happen during the export.
    EXPECT_TRUE(model->exporting());
    EXPECT_EQ(model->player().rate(), 0); // the preview paused
    EXPECT_EQ(model->progress(), 0);

    // A second export while this one runs shows no panel.
    model->exportMovie();
    EXPECT_EQ(harness.panels->saveQuestions.size(), 1u);

    // Settings changed now reach only the preview.
    ExportSettings later = settings;
    later.format = ExportFormat::original;
    model->setSettings(later);

    // Encoding a real movie takes longer than a load, hence the explicit larger limit.
    ASSERT_TRUE(test::waitUntil([&] { return !model->exporting(); }, 60000));
    EXPECT_EQ(exporting.count(), 2);
    // The streamed text is evaluated only when the check fails, which is when the message has a
    // value, so dereferencing it here is sound.
    EXPECT_FALSE(model->message().has_value()) << *model->message();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 1.0);
    // Progress may repeat a value but must not step back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.size(), 2u); // steps in between, not only the ends
    EXPECT_EQ(model->progress(), 1.0);

    // A valid MPEG-4 movie of the settings at the start: horizontal 1920 x 1080.
    ASSERT_TRUE(fs::exists(destination));
    EXPECT_EQ(test::topLevelBoxes(destination).front(), "ftyp");
    const auto streams = test::probe(destination);
    // The test recording was made without tones, so the movie holds a video stream and no audio
    // stream.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codec, "h264");
    EXPECT_EQ(streams[0].width, 1920);
    EXPECT_EQ(streams[0].height, 1080);
    EXPECT_EQ(streams[0].packets, 120); // 2 s at 60 a second

    ASSERT_EQ(harness.revealed.size(), 1u);
    EXPECT_EQ(harness.revealed[0], destination);
    ASSERT_EQ(harness.notifications.size(), 1u);
    EXPECT_EQ(harness.notifications[0].title, L("Đã xuất video"));
    EXPECT_EQ(harness.notifications[0].body, "clip.mp4");
    EXPECT_FALSE(harness.notifications[0].sound);
}

TEST(EditorModelTest, ExportWithoutRecordingOrWhenCancelledChangesNothing) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    // An answer is queued although no panel is expected: if one were shown, an export would start
    // and the checks below would see it.
    harness.panels->saveAnswers.push_back(dir.path() / "never.mp4");
    model->exportMovie();
    EXPECT_TRUE(harness.panels->saveQuestions.empty());
    EXPECT_FALSE(model->exporting());

    model->load(test::writeEditorTestRecording(dir.path() / "rec"));
    // The first call never asked, so its answer is still queued and would be used instead of the
    // cancel.
    harness.panels->saveAnswers.clear();
    harness.panels->saveAnswers.push_back(std::nullopt);
    model->player().play();
    model->exportMovie();
    // This is the total for both calls; the first one added no question.
    EXPECT_EQ(harness.panels->saveQuestions.size(), 1u);
    EXPECT_FALSE(model->exporting());
    EXPECT_EQ(model->player().rate(), 1); // not even paused
    // Runs the event loop briefly, so that anything wrongly started has a chance to report before
    // its absence is checked.
    QTest::qWait(50);
    EXPECT_TRUE(harness.notifications.empty());
    EXPECT_FALSE(model->message().has_value());
}

TEST(EditorModelTest, WhenNothingCanShowTheMovieTheMessageSaysWhereItIs) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    // Makes the harness report that the movie could not be shown; the export itself still works.
    harness.revealShows = false;
    auto model = harness.makeModel();
    model->load(test::writeEditorTestRecording(dir.path() / "rec"));
    const fs::path destination = dir.path() / "clip.mp4";
    harness.panels->saveAnswers.push_back(destination);
    model->exportMovie();
    ASSERT_TRUE(test::waitUntil([&] { return !model->exporting(); }, 60000));
    EXPECT_TRUE(fs::exists(destination));
    // Showing the movie is tried exactly once, with the finished file.
    EXPECT_EQ(harness.revealed, std::vector<fs::path>{destination});
    EXPECT_EQ(model->message(), L("Không mở được trình quản lý tệp. Video đã được lưu tại “%@”.",
                                  destination.string()));
    // Both sides of the comparison above come from L, so they would also agree if the path were
    // missing from each. This check makes sure the path is really in the text.
    EXPECT_NE(model->message()->find(destination.string()), std::string::npos);
    EXPECT_EQ(harness.notifications.size(), 1u) << "the export itself succeeded";
}

TEST(EditorModelTest, AFailedExportSetsTheMessageAndLeavesNoFile) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    model->load(recording);
    // The movie goes bad after loading: it no longer holds a picture.
    std::ofstream(recording.videoURL, std::ios::trunc) << "not a movie any more";

    // A folder of its own, because dir already holds the recording and could not be checked for
    // being empty.
    const fs::path destination = dir.path() / "out" / "clip.mp4";
    fs::create_directories(destination.parent_path());
    harness.panels->saveAnswers.push_back(destination);
    model->exportMovie();
    // The export starts normally; the unreadable movie only shows up while it is running.
    EXPECT_TRUE(model->exporting());
    ASSERT_TRUE(test::waitUntil([&] { return !model->exporting(); }, 60000));
    ASSERT_TRUE(model->message().has_value());
    EXPECT_FALSE(model->message()->empty());
    EXPECT_FALSE(fs::exists(destination));
    // Nothing of the failed export is left beside it either.
    EXPECT_TRUE(fs::is_empty(destination.parent_path()));
    EXPECT_TRUE(harness.notifications.empty());
    EXPECT_TRUE(harness.revealed.empty());

    // A destination folder that does not exist fails the same way.
    model->setMessage(std::nullopt);
    // A fresh, readable recording leaves the missing folder as the only cause of failure. The
    // message was cleared above so that the one found below belongs to this export.
    const PlioRecording good = test::writeEditorTestRecording(dir.path() / "good");
    model->load(good);
    harness.panels->saveAnswers.push_back(dir.path() / "missing" / "clip.mp4");
    model->exportMovie();
    ASSERT_TRUE(test::waitUntil([&] { return !model->exporting(); }, 60000));
    EXPECT_TRUE(model->message().has_value());
    // The export must not create the missing folder on its own.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_TRUE(harness.notifications.empty());
}

} // namespace
} // namespace zin
