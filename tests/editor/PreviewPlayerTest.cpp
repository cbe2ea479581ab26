// SPDX-License-Identifier: GPL-3.0-or-later
// The preview player: which frame it draws for a time, compared with the renderer run
// directly on the recorded picture, and how its clock behaves across seeks, plays and
// rebuilds of the editor's preview.
#include "editor/EditorTestSupport.h"

#include "render/PlioRenderer.h"

#include <QSignalSpy>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace zin {
namespace {

using test::EditorHarness;
using test::MediaTempDir;

// The frame the renderer itself makes for `seconds`: the latest recorded picture not
// later than that time, drawn with a renderer of the same settings and scale.
QImage expectedFrame(const PlioRecording& recording, const PreviewItem& item, double seconds) {
    const std::vector<SampleBuffer> pictures = test::readAllPictures(recording.videoURL);
    EXPECT_FALSE(pictures.empty());
    const MediaTime start = pictures.front().presentationTimeStamp();
    std::size_t shown = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if ((pictures[i].presentationTimeStamp() - start).seconds() <= seconds + 0.0005) {
            shown = i;
        }
    }
    const PlioRenderer& used = item.composition->renderer();
    const PlioRenderer renderer(recording.size, recording.track, used.settings(),
                                used.outputScale());
    const PixelBuffer& picture = *pictures[shown].imageBuffer();
    return renderer.image(seconds, ImageView{picture.baseAddress(), picture.width(),
                                             picture.height(), picture.bytesPerRow()});
}

// Waits for a frame drawn for `seconds` while paused.
bool waitForFrameAt(PreviewPlayer& player, double seconds) {
    return test::waitUntil([&] {
        return !player.currentFrame().isNull() &&
               std::abs(player.currentFrameTime() - seconds) < 1e-9;
    });
}

bool sameImage(QImage a, QImage b) {
    a = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    b = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (a.size() != b.size()) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y),
                        static_cast<std::size_t>(a.width()) * 4) != 0) {
            return false;
        }
    }
    return true;
}

TEST(PreviewPlayerTest, DrawsTheRendererFrameOfTheRequestedTime) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    model->load(recording);
    PreviewPlayer& player = model->player();
    const auto item = player.currentItem();
    ASSERT_NE(item, nullptr);

    // Forward, then back to before the current picture (the movie is read again), then a
    // time between two pictures, then past the end (clamped to the duration).
    for (const double t : {0.0, 0.55, 1.23, 0.2, 0.349, 1.95}) {
        SCOPED_TRACE(t);
        player.seek(t);
        EXPECT_DOUBLE_EQ(player.currentTime(), t);
        ASSERT_TRUE(waitForFrameAt(player, t));
        const QImage& frame = player.currentFrame();
        EXPECT_EQ(frame.width(), static_cast<int>(item->composition->renderSize().width));
        EXPECT_EQ(frame.height(), static_cast<int>(item->composition->renderSize().height));
        EXPECT_TRUE(sameImage(frame, expectedFrame(recording, *item, t)));
    }
    // The frames differ over time: the recorded grey changes from picture to picture.
    player.seek(0.05);
    ASSERT_TRUE(waitForFrameAt(player, 0.05));
    const QImage early = player.currentFrame();
    player.seek(1.55);
    ASSERT_TRUE(waitForFrameAt(player, 1.55));
    EXPECT_FALSE(sameImage(early, player.currentFrame()));

    player.seek(9);
    EXPECT_DOUBLE_EQ(player.currentTime(), recording.duration);
}

// A longer recording, so that seeks jump far forward and back across several seconds:
// each lands on the picture of its time whether the movie is read on or opened again at
// the time sought.
TEST(PreviewPlayerTest, SeeksFarForwardAndBackLandOnThePictureOfTheTime) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    test::ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(27, 3); // 0 to 8.67 s
    movie.duration = 9;
    for (int i = 0; i <= 9 * 20; ++i) {
        const double t = i / 20.0;
        movie.samples.push_back(CursorSample{.t = t, .x = 0.1 + 0.08 * t, .y = 0.4, .down = false});
    }
    const PlioRecording recording = test::writeExportTestRecording(dir.path() / "rec", movie);
    model->load(recording);
    PreviewPlayer& player = model->player();
    const auto item = player.currentItem();
    ASSERT_NE(item, nullptr);

    // Far ahead from the start, back a long way, far ahead again, back by less than a
    // picture, back between two pictures, onto the last picture, and back to the start;
    // then a slider dragged to and fro over a second, whose way back finds the pictures
    // of the way there already decoded.
    for (const double t : {7.5, 1.2, 5.0, 4.9, 2.5, 8 + 2 / 3.0, 0.0, 3.05, 3.4, 3.75, 4.1, 3.7,
                           3.35, 3.0, 3.36, 4.2}) {
        SCOPED_TRACE(t);
        player.seek(t);
        ASSERT_TRUE(waitForFrameAt(player, t));
        EXPECT_TRUE(sameImage(player.currentFrame(), expectedFrame(recording, *item, t)));
    }
}

TEST(PreviewPlayerTest, ARebuildKeepsAPausedPosition) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    model->load(recording);
    PreviewPlayer& player = model->player();
    player.seek(1.25);
    ASSERT_TRUE(waitForFrameAt(player, 1.25));

    ExportSettings settings = model->settings();
    settings.format = ExportFormat::horizontal;
    settings.showCursor = false;
    model->setSettings(settings);
    QSignalSpy replaced(&player, &PreviewPlayer::currentItemChanged);
    QSignalSpy frames(&player, &PreviewPlayer::frameChanged);
    // Whoever follows the item sees it at the kept time, never at the item's start.
    std::vector<double> timesWhenReplaced;
    QObject::connect(&player, &PreviewPlayer::currentItemChanged,
                     [&] { timesWhenReplaced.push_back(player.currentTime()); });
    ASSERT_TRUE(test::waitUntil([&] { return replaced.count() == 1; }));
    EXPECT_EQ(timesWhenReplaced, std::vector<double>{1.25});

    EXPECT_EQ(player.rate(), 0);
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.25);
    const auto item = player.currentItem();
    EXPECT_EQ(item->composition->renderer().settings(), settings);
    // The frame shown is the new settings' frame at the same time.
    ASSERT_TRUE(test::waitUntil([&] {
        return !player.currentFrame().isNull() &&
               player.currentFrame().width() ==
                   static_cast<int>(item->composition->renderSize().width);
    }));
    EXPECT_DOUBLE_EQ(player.currentFrameTime(), 1.25);
    EXPECT_TRUE(sameImage(player.currentFrame(), expectedFrame(recording, *item, 1.25)));
    // The first frame of the new item is already the kept time's.
    ASSERT_GE(frames.count(), 1);
    EXPECT_DOUBLE_EQ(frames.first().at(1).toDouble(), 1.25);
}

TEST(PreviewPlayerTest, ARebuildKeepsAPlayingPreviewPlayingFromWhereItWas) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    model->load(recording);
    PreviewPlayer& player = model->player();
    player.seek(0.4);
    player.play();
    ASSERT_TRUE(test::waitUntil([&] { return player.currentFrameTime() > 0.4; }));

    QSignalSpy frames(&player, &PreviewPlayer::frameChanged);
    QSignalSpy rates(&player, &PreviewPlayer::rateChanged);
    std::vector<double> timesWhenReplaced;
    QObject::connect(&player, &PreviewPlayer::currentItemChanged,
                     [&] { timesWhenReplaced.push_back(player.currentTime()); });
    const double before = player.currentTime();
    // The frame shown stays until the new item's first one replaces it: never empty.
    bool blank = false;
    QObject::connect(&player, &PreviewPlayer::currentItemChanged,
                     [&] { blank = blank || player.currentFrame().isNull(); });
    QObject::connect(&player, &PreviewPlayer::frameChanged,
                     [&](const QImage& image, double) { blank = blank || image.isNull(); });
    model->rebuildPreview();
    EXPECT_EQ(player.rate(), 1);
    EXPECT_EQ(rates.count(), 0);             // it never stopped on the way
    EXPECT_GE(player.currentTime(), before); // not back at 0
    ASSERT_EQ(timesWhenReplaced.size(), 1u);
    EXPECT_GE(timesWhenReplaced[0], before);
    // Frames keep coming from the new item, every one later than where it was rebuilt.
    ASSERT_TRUE(test::waitUntil([&] { return frames.count() >= 2; }));
    double previous = before;
    for (const QList<QVariant>& frame : frames) {
        EXPECT_GE(frame.at(1).toDouble(), previous); // the playhead never goes back
        previous = frame.at(1).toDouble();
    }
    EXPECT_FALSE(blank);
}

// When the frames cannot be shown on time (here the main thread is kept busy), those
// whose time has passed are dropped: the clock runs on as before and the next frame
// shown is of the clock's time, not the ones missed.
TEST(PreviewPlayerTest, PlayingDropsLateFramesAndKeepsTheClock) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    model->load(recording);
    PreviewPlayer& player = model->player();
    player.seek(0.2);
    ASSERT_TRUE(waitForFrameAt(player, 0.2));
    player.play();
    ASSERT_TRUE(test::waitUntil([&] { return player.currentFrameTime() > 0.3; }));

    const double before = player.currentTime();
    const double shownBefore = player.currentFrameTime();
    const PreviewPlayer::PlaybackCounts countsBefore = player.playbackCounts();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The clock kept running while nothing could be shown.
    EXPECT_GE(player.currentTime(), before + 0.4);
    QSignalSpy frames(&player, &PreviewPlayer::frameChanged);
    ASSERT_TRUE(test::waitUntil([&] { return frames.count() >= 1 || player.rate() == 0; }));
    ASSERT_GE(frames.count(), 1);
    const double shownAfter = frames.first().at(1).toDouble();
    // The next frame is on the clock's time, past everything that fell due meanwhile.
    EXPECT_GE(shownAfter, before + 0.4 - 1.0 / PlioExport::exportFPS);
    EXPECT_GT(player.playbackCounts().dropped, countsBefore.dropped);
    // Every output time from the one shown before to the one shown after was either
    // shown or dropped.
    const auto index = [](double t) { return std::llround(t * PlioExport::exportFPS); };
    const PreviewPlayer::PlaybackCounts countsAfter = player.playbackCounts();
    const double shownLast = frames.last().at(1).toDouble();
    EXPECT_EQ((countsAfter.presented - countsBefore.presented) +
                  (countsAfter.dropped - countsBefore.dropped),
              static_cast<std::uint64_t>(index(shownLast) - index(shownBefore)));
    // The frame shown is the renderer's own for its time.
    EXPECT_TRUE(sameImage(frames.first().at(0).value<QImage>(),
                          expectedFrame(recording, *player.currentItem(), shownAfter)));
    player.pause();
}

// Where drawing cannot keep up (each frame takes three output times to draw), every
// frame comes after its successor's time: each is shown all the same, behind the clock,
// so that the picture moves instead of freezing while the clock and the sound run on.
TEST(PreviewPlayerTest, WhereEveryFrameIsDrawnLateThePictureStillMoves) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    model->load(recording);
    PreviewPlayer& player = model->player();
    player.seek(0.2);
    ASSERT_TRUE(waitForFrameAt(player, 0.2));
    player.setDrawDelayForTesting(std::chrono::milliseconds(50));

    struct Shown {
        double seconds;
        double clock;
    };
    std::vector<Shown> shown;
    QObject::connect(&player, &PreviewPlayer::frameChanged, &player,
                     [&](const QImage&, double seconds) {
                         shown.push_back({seconds, player.currentTime()});
                     });
    player.play();
    ASSERT_TRUE(test::waitUntil([&] { return player.currentTime() >= 1.4 || player.rate() == 0; }));
    player.pause();
    player.setDrawDelayForTesting(std::chrono::milliseconds(0));

    // 1.2 s of playing at 50 ms a frame could show 24; frozen would be none.
    ASSERT_GE(shown.size(), 8u);
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(shown[i].seconds, shown[i - 1].seconds);
        // Behind the clock by about one drawing, never by more than a few.
        EXPECT_LT(shown[i].clock - shown[i].seconds, 0.25);
    }
    EXPECT_GT(player.playbackCounts().presented, 0u);
}

TEST(PreviewPlayerTest, PlayingStopsAtTheEndAndStartsOverFromThere) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    model->load(recording);
    PreviewPlayer& player = model->player();
    QSignalSpy rates(&player, &PreviewPlayer::rateChanged);
    player.seek(1.8);
    player.play();
    ASSERT_TRUE(test::waitUntil([&] { return player.rate() == 0; }));
    ASSERT_EQ(rates.count(), 2);
    EXPECT_DOUBLE_EQ(player.currentTime(), recording.duration);
    ASSERT_TRUE(waitForFrameAt(player, recording.duration));

    // Play at the end starts from the beginning: the time the clock starts from, seen
    // while play() announces the new rate, is the start, not the end.
    double startedFrom = -1;
    QObject::connect(&player, &PreviewPlayer::rateChanged, [&](double rate) {
        if (rate != 0) {
            startedFrom = player.currentTime();
        }
    });
    player.play();
    EXPECT_LT(startedFrom, recording.duration / 2);
    EXPECT_GE(startedFrom, 0);
    player.pause();
}

TEST(PreviewPlayerTest, AMovieThatCannotBeReadLeavesTheFrameBlankAndDoesNotPlay) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    std::filesystem::remove(recording.videoURL);
    model->load(recording);
    EXPECT_EQ(model->player().currentItem(), nullptr);
    EXPECT_FALSE(model->message().has_value());
    model->player().play();
    EXPECT_EQ(model->player().rate(), 0);
    EXPECT_TRUE(model->player().currentFrame().isNull());
}

} // namespace
} // namespace zin
