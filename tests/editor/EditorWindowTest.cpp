// SPDX-License-Identifier: GPL-3.0-or-later
// The editor window: one window for the process, the views following the model both
// ways, the export and error states, the language switch and the update banner.
#include "editor/EditorTestSupport.h"

#include "camera/Backgrounds.h"
#include "camera/ExportFormat.h"
#include "camera/ExportSettings.h"
#include "editor/BackgroundSwatch.h"
#include "editor/EditorController.h"
#include "editor/EditorView.h"
#include "editor/PlayerContainer.h"
#include "editor/PreviewPlayer.h"
#include "editor/TimelineView.h"
#include "i18n/Lang.h"
#include "i18n/LanguageMenu.h"
#include "recording/RecordingEdits.h"
#include "recording/RecordingFolder.h"
#include "update/UpdateChecker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zin {
namespace {

using test::MediaTempDir;
namespace fs = std::filesystem;

// A recording that exists only in memory: its movie cannot be opened, so the preview
// stays blank, which is all the summary and audio rows need.
PlioRecording memoryRecording(double duration, Size size, int presses,
                              std::vector<PlioRecording::AudioTrack> audio = {}) {
    // Each press is a released sample at i seconds and a held one at i + 0.5, so presses = 2 gives
    // up at 0, down at 0.5, up at 1, down at 1.5. The released sample between two held ones keeps
    // the presses separate. The times do not depend on `duration`, which may even be NaN.
    PlioRecording recording;
    recording.folder = "/nonexistent/recording";
    recording.videoURL = recording.folder / "video.mov";
    recording.duration = duration;
    recording.size = size;
    recording.audioTracks = std::move(audio);
    for (int i = 0; i < presses; ++i) {
        recording.track.samples.push_back({.t = i * 1.0, .x = 0.5, .y = 0.5, .down = false});
        recording.track.samples.push_back({.t = i * 1.0 + 0.5, .x = 0.5, .y = 0.5, .down = true});
    }
    return recording;
}

// A 12-second recording of one picture a second: long enough for a seek step either way.
PlioRecording longRecording(const fs::path& folder) {
    // The cursor rests in the middle and is never down, so this recording has no press. The
    // timeline's range is then the only thing the tests using it depend on.
    test::ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(12, 1);
    movie.duration = 12;
    movie.samples = {CursorSample{.t = 0, .x = 0.5, .y = 0.5, .down = false},
                     CursorSample{.t = 12, .x = 0.5, .y = 0.5, .down = false}};
    return test::writeExportTestRecording(folder, movie);
}

// A 12-second recording of one picture a second with presses at 3 and 8 seconds: two
// automatic zoom intervals apart from each other.
PlioRecording pressingRecording(const fs::path& folder) {
    test::ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(12, 1);
    movie.duration = 12;
    // The loop includes its end, giving 121 samples from 0 to 12 s. At ten samples a second each
    // press covers two of them: 3.0 and 3.1 s for the first, 8.0 and 8.1 s for the second.
    // Meanwhile x drifts from 0.3 to 0.6.
    for (int i = 0; i <= 12 * 10; ++i) {
        const double t = i / 10.0;
        const bool down = (t >= 3 && t < 3.15) || (t >= 8 && t < 8.15);
        movie.samples.push_back(CursorSample{.t = t, .x = 0.3 + t / 40, .y = 0.5, .down = down});
    }
    return test::writeExportTestRecording(folder, movie);
}

// Builds a real EditorController on the harness's settings file and fake panels, and lets the
// tests reach its widgets by object name. The window does not exist until the first show, so a
// test calls showActive() before window(), child(), shown() or text(). Tests change the model and
// look at the widgets, or click the widgets and look at the model, which is how both directions of
// the binding are covered.
class EditorWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // The language is one choice for the whole process. It is set before the editor is built,
        // so the Vietnamese texts the tests expect do not depend on which test ran earlier.
        Lang::shared().setChoice(AppLanguage::vi);
        m_harness = std::make_unique<test::EditorHarness>(m_dir.path());
        // The running version is given as 1.2, build 12. The checker shares the harness's settings
        // store, so nothing is read from the user's own settings.
        m_updates =
            std::make_unique<UpdateChecker>(QJsonObject{{"CFBundleName", "ZinPlio"},
                                                        {"CFBundleShortVersionString", "1.2"},
                                                        {"CFBundleVersion", "12"}},
                                            m_network, *m_harness->defaults);
        // The services are filled in here rather than through the harness's makeModel(), because
        // the controller owns the model and takes the services itself. The harness still supplies
        // the settings and panels and collects the revealed paths, so it has to outlive the
        // controller.
        EditorServices services;
        services.defaults = m_harness->defaults.get();
        services.panels = m_harness->panels;
        services.reveal = [this](const fs::path& file, FileReveal::Outcome) {
            m_harness->revealed.push_back(file);
        };
        services.notify = [](const std::string&, const std::string&, bool) {};
        m_editor = std::make_unique<EditorController>(std::move(services), m_updates.get());
    }
    void TearDown() override {
        // The editor goes first, while the settings store and the update checker it was given as
        // raw pointers still exist. It also means that no view is left to follow the language
        // change on the next line.
        m_editor.reset();
        Lang::shared().setChoice(AppLanguage::vi);
    }

    // The reference belongs to the current controller. A test that replaces m_editor has to fetch
    // the model, and anything taken from it, again afterwards.
    EditorModel& model() { return m_editor->model(); }
    QWidget& window() { return *m_editor->window(); }
    template <typename T = QWidget>
    T* child(const char* name) {
        // The search goes through the whole widget tree below the window and matches both the
        // object name and the type T. EXPECT is used because ASSERT needs a function that returns
        // void; the message names the widget that was not found.
        T* found = m_editor->window()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Visibility is asked relative to the window: the answer is whether the widget would be seen
    // if the window were shown. A closed or covered window therefore does not change it.
    bool shown(const char* name) { return child(name)->isVisibleTo(m_editor->window()); }
    QString text(const char* name) { return child<QLabel>(name)->text(); }

    // Shows the editor with `recording` and waits until the window manager made it
    // the active window.
    void showActive(const std::optional<PlioRecording>& recording) {
        // Passing nullopt only brings the window up: a recording already loaded stays. Waiting for
        // activation matters because focus changes and shortcuts such as Ctrl+E need an active
        // window. The ASSERT leaves only this helper, not the test that called it.
        m_editor->show(recording);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    }

    // Members are destroyed from the last to the first, so the declaration order is also the
    // dependency order: editor, checker, network manager, harness, and finally the folder that
    // holds the settings file. Keep new members in line with that.
    MediaTempDir m_dir;
    std::unique_ptr<test::EditorHarness> m_harness;
    QNetworkAccessManager m_network;
    std::unique_ptr<UpdateChecker> m_updates;
    std::unique_ptr<EditorController> m_editor;
};

// Goes through the window's life: not yet created, empty, covered by another window, given a
// recording, closed and shown again. The pointer kept in `first` shows at each stage that the same
// window is reused.
TEST_F(EditorWindowTest, OneWindowFromEmptyStateToRecordingAndBack) {
    EXPECT_EQ(m_editor->window(), nullptr);
    showActive(std::nullopt);
    QWidget* first = m_editor->window();
    EXPECT_EQ(first->windowTitle(), "ZinPlio");
    EXPECT_EQ(first->size(), QSize(900, 680));
    EXPECT_TRUE(shown("emptyState"));
    EXPECT_FALSE(shown("playerContainer"));
    EXPECT_FALSE(shown("summary"));
    EXPECT_FALSE(shown("clicks"));
    EXPECT_FALSE(child<QPushButton>("exportButton")->isEnabled());
    EXPECT_EQ(child("controls")->width(), 300);

    // The user moves and resizes the window, then works in another one.
    first->resize(1000, 700);
    // The window manager applies a resize in its own time. Reading the geometry before it has
    // settled would make the later comparison fail for no real reason.
    ASSERT_TRUE(test::waitUntil([&] { return first->size() == QSize(1000, 700); }));
    const QRect geometry = first->geometry();
    // Another window takes the activation, so the next showActive() passes only if show() really
    // brings the editor forward. Without it the editor would already be active and the wait would
    // prove nothing.
    QWidget other;
    other.setWindowTitle("other");
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    const PlioRecording recording = test::writeEditorTestRecording(m_dir.path() / "rec");
    showActive(recording);
    EXPECT_EQ(m_editor->window(), first);
    // Loading a recording must not put the window back to its default 900 x 680 or move it.
    EXPECT_EQ(first->geometry(), geometry);
    ASSERT_TRUE(model().recording().has_value());
    EXPECT_EQ(*model().recording(), recording);
    EXPECT_FALSE(shown("emptyState"));
    EXPECT_TRUE(shown("playerContainer"));
    EXPECT_TRUE(child<QPushButton>("exportButton")->isEnabled());
    int editorWindows = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The comparison adds 0 or 1 for each top-level widget. The title keeps the "other" window
        // out of the count, and a second editor window would make it 2.
        editorWindows += top->windowTitle() == "ZinPlio" && top->isVisible();
    }
    EXPECT_EQ(editorWindows, 1);

    // Closing while the preview plays pauses it; the window and recording stay.
    model().player().play();
    ASSERT_EQ(model().player().rate(), 1);
    // Closing hides the window rather than destroying it, which is why `first` can still be used
    // below.
    EXPECT_TRUE(first->close());
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(model().player().rate(), 0);
    // Shown without a recording, the editor comes back with the one it had, not with the empty
    // state.
    showActive(std::nullopt);
    EXPECT_EQ(m_editor->window(), first);
    EXPECT_EQ(*model().recording(), recording);
    EXPECT_TRUE(shown("playerContainer"));
}

// The container and the model must share one player: the test moves the container's slider and
// presses its button, then reads the effect from the model's player.
TEST_F(EditorWindowTest, PlayerControlsDriveThePreview) {
    showActive(test::writeEditorTestRecording(m_dir.path() / "rec"));
    auto* container = child<PlayerContainer>("playerContainer");
    EXPECT_EQ(&container->player(), &model().player());
    EXPECT_EQ(container->positionSlider()->maximum(), 2000); // a 2-second movie, in ms
    // The slider counts milliseconds and the player seconds, so 1500 has to arrive as 1.5.
    container->positionSlider()->setValue(1500);
    EXPECT_DOUBLE_EQ(model().player().currentTime(), 1.5);
    container->playButton()->click();
    EXPECT_EQ(model().player().rate(), 1);
    container->playButton()->click();
    EXPECT_EQ(model().player().rate(), 0);
}

TEST_F(EditorWindowTest, PlayingAgainFromTheEndBringsThePlayheadBack) {
    showActive(test::writeEditorTestRecording(m_dir.path() / "rec"));
    PreviewPlayer& player = model().player();
    QSlider* slider = child<PlayerContainer>("playerContainer")->positionSlider();
    // A click near the end of the timeline, played to the end, then Space again with
    // the timeline still holding the focus, as a user would.
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(int(slider->width() * 0.9), slider->height() / 2));
    // The click at nine tenths of the width leaves roughly 0.2 s of the 2-second movie, so the end
    // comes soon after Space starts it.
    QTest::keyClick(slider, Qt::Key_Space);
    // The rate is also 0 before playing starts. The check that follows, with the thumb at its
    // maximum, is what shows that the end was reached.
    ASSERT_TRUE(test::waitUntil([&] { return player.rate() == 0; }));
    ASSERT_EQ(slider->value(), slider->maximum());
    QTest::keyClick(slider, Qt::Key_Space);
    // Both conditions are needed: a player still standing at the end has a time of 2 s, which is
    // over 0.3, but its rate is 0.
    ASSERT_TRUE(test::waitUntil([&] { return player.currentTime() > 0.3 && player.rate() != 0; }));
    const double now = player.currentTime();
    // Less than 1.5 s can only be reached by starting over, since the first run began near 1.8 s.
    // The 250 ms allowed below covers a thumb that moves in steps while the movie runs.
    EXPECT_LT(now, 1.5);
    EXPECT_NEAR(slider->value(), now * 1000, 250) << "the thumb follows the replay";
    player.pause();
}

// The timeline as a user drives it: drag the start's trim handle, select a zoom bar and
// delete it, undo; what is saved and what the preview shows follow each step.
TEST_F(EditorWindowTest, TheTimelineTrimsDeletesAZoomAndUndoes) {
    const PlioRecording recording = pressingRecording(m_dir.path() / "pressing");
    showActive(recording);
    auto* timeline = child<TimelineView>("timeline");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(timeline));
    // One interval for each press of the recording. The steps below delete the second, so both
    // have to exist and be apart.
    ASSERT_EQ(model().zoomIntervals().size(), 2u);
    EXPECT_FALSE(model().zoomsSetByHand());
    const fs::path file = RecordingFolder::edits(recording.folder);
    // Forces the pending save and reads the file back, so the checks that use it compare what is
    // on disk and not what the model holds in memory.
    const auto saved = [&] {
        model().saveEditsNow();
        return RecordingEdits::read(file, editLimits(recording.duration));
    };
    // Collects the time of each frame the preview shows. The picture arrives through the event
    // loop, later than the mouse events that caused it, so the test waits on this list.
    std::vector<double> shownTimes;
    QObject::connect(&model().player(), &PreviewPlayer::frameChanged, timeline,
                     [&](const QImage&, double seconds) { shownTimes.push_back(seconds); });

    // The start's handle dragged to 3 s: the preview shows the kept part's first frame.
    const int y = int(timeline->pressLane().center().y());
    QTest::mousePress(timeline, Qt::LeftButton, {}, QPoint(int(timeline->xOf(0)), y));
    // The drag passes 1.5 s on its way to 3 s, so the trim changes more than once before the
    // release. The last undo of this test relies on that.
    QTest::mouseMove(timeline, QPoint(int(timeline->xOf(1.5)), y));
    QTest::mouseMove(timeline, QPoint(int(timeline->xOf(3)), y));
    QTest::mouseRelease(timeline, Qt::LeftButton, {}, QPoint(int(timeline->xOf(3)), y));
    ASSERT_TRUE(model().edits().trim.has_value());
    // Positions are cut to whole pixels, so the start can miss 3 s by about one pixel's worth of
    // time. On a timeline 600 pixels wide that is 12 / 600 = 0.02 s, plus 0.01 to spare.
    EXPECT_NEAR(model().edits().trim->start, 3, 12.0 / timeline->width() + 0.01);
    EXPECT_DOUBLE_EQ(model().edits().trim->end, 12);
    // Later steps compare with the start the model really took, not with 3, because the pixel
    // rounding would break an exact comparison.
    const double start = model().edits().trim->start;
    ASSERT_TRUE(test::waitUntil([&] { return !shownTimes.empty() && shownTimes.back() == start; }));
    EXPECT_DOUBLE_EQ(model().player().currentTime(), start);
    EXPECT_EQ(saved().trim, model().edits().trim);

    // The second bar selected and deleted: the automatic list becomes the recording's own.
    const std::vector<ZoomEdit> automatic = model().zoomIntervals();
    // The middle of the second bar, computed from its times through xOf(), so the click hits it
    // whatever the width of the timeline.
    const QPoint onBar(int(timeline->xOf((automatic[1].start + automatic[1].end) / 2)),
                       int(timeline->zoomLane().center().y()));
    QTest::mouseClick(timeline, Qt::LeftButton, {}, onBar);
    EXPECT_EQ(timeline->selectedZoom(), std::optional<std::size_t>(1));
    // The key goes to the window, not to the timeline: deleting the selected bar has to work as a
    // command of the whole window.
    QTest::keyClick(&window(), Qt::Key_Delete);
    ASSERT_TRUE(model().zoomsSetByHand());
    EXPECT_EQ(model().zoomIntervals(), std::vector<ZoomEdit>{automatic[0]});
    EXPECT_EQ(saved().zooms, std::optional(std::vector<ZoomEdit>{automatic[0]}));

    // Undone: the automatic zoom again, the trim kept; saved so as well.
    QTest::keyClick(&window(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(model().zoomsSetByHand());
    EXPECT_EQ(model().zoomIntervals(), automatic);
    const RecordingEdits afterUndo = saved();
    // No list in the file means automatic zoom. An empty list would be something else, a recording
    // whose zooms were all removed by hand, so undo has to take the value away and not just
    // restore the intervals.
    EXPECT_FALSE(afterUndo.zooms.has_value());
    EXPECT_EQ(afterUndo.trim, model().edits().trim);
    // And the whole edit undone: the first drag was one step.
    QTest::keyClick(&window(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(model().edits().empty());
    // Two undos empty the history: the drag and the deletion were recorded, and selecting the bar
    // was not.
    EXPECT_FALSE(model().canUndo());
}

TEST_F(EditorWindowTest, TimelineClicksJumpAndANewRecordingStartsAtZero) {
    showActive(longRecording(m_dir.path() / "long"));
    auto* container = child<PlayerContainer>("playerContainer");
    QSlider* slider = container->positionSlider();
    // Twelve seconds in milliseconds. With a range this long, a slider that moved by one page
    // would land far from the pointer.
    ASSERT_EQ(slider->maximum(), 12000);
    // A click on the track puts the playhead under the pointer, not one page further.
    for (const double fraction : {0.8, 0.25}) {
        // The targets are 9.6 s and then 3 s, so the second click goes backwards. The tolerance of
        // one second leaves room for the width of the thumb, which keeps the mapping from being
        // exactly proportional.
        const QPoint at(int(slider->width() * fraction), slider->height() / 2);
        QTest::mouseClick(slider, Qt::LeftButton, {}, at);
        EXPECT_NEAR(model().player().currentTime(), 12 * fraction, 1.0) << fraction;
        EXPECT_NEAR(slider->value(), model().player().currentTime() * 1000, 1) << fraction;
    }

    // Another recording starts from its beginning.
    model().player().seek(9);
    model().load(test::writeEditorTestRecording(m_dir.path() / "rec"));
    EXPECT_EQ(model().player().currentTime(), 0);
    EXPECT_EQ(slider->value(), 0);
}

// Checks that the playback keys belong to the window: they act the same with a check box, a button
// or the timeline focused, while the zoom slider keeps the arrows for itself.
TEST_F(EditorWindowTest, KeysPlaySeekAndQuitWhereverTheFocusIs) {
    int quits = 0;
    EditorServices services;
    services.defaults = m_harness->defaults.get();
    services.panels = m_harness->panels;
    services.quit = [&] { ++quits; };
    // The fixture's editor has no quit service, so it is replaced by one that counts the calls.
    // This comes before the first show, so the window and the player fetched below belong to the
    // new controller.
    m_editor = std::make_unique<EditorController>(std::move(services), m_updates.get());
    showActive(longRecording(m_dir.path() / "long"));
    PreviewPlayer& player = model().player();
    auto* showCursor = child<QCheckBox>("showCursor");
    const bool checked = showCursor->isChecked();

    // Each key goes to whichever control has the focus, as a user's key would.
    const auto press = [](QWidget* focus, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        focus->setFocus();
        QTest::keyClick(focus, key, modifiers);
    };
    press(showCursor, Qt::Key_Space);
    EXPECT_EQ(player.rate(), 1) << "Space plays";
    EXPECT_EQ(showCursor->isChecked(), checked) << "and does not toggle the focused box";
    // Space normally presses a focused button. If it did so here, the export would ask for a
    // destination, which the empty list of save questions rules out.
    press(child<QPushButton>("exportButton"), Qt::Key_Space);
    EXPECT_EQ(player.rate(), 0) << "Space pauses";
    EXPECT_TRUE(m_harness->panels->saveQuestions.empty());

    // The last two rows expect the ends themselves, so they hold only for a seekStep of at least 2
    // s; the first two need it to be no more than 8 s. A change of the step outside that range
    // needs new starting points.
    const struct {
        double from;
        Qt::Key key;
        double to;
    } seeks[] = {
        {3, Qt::Key_Right, 3 + PlayerContainer::seekStep},
        {8, Qt::Key_Left, 8 - PlayerContainer::seekStep},
        {10, Qt::Key_Right, 12}, // not past the end
        {2, Qt::Key_Left, 0},    // nor before the start
    };
    for (const auto& c : seeks) {
        player.seek(c.from);
        press(showCursor, c.key);
        EXPECT_DOUBLE_EQ(player.currentTime(), c.to) << c.from << " " << c.key;
    }
    // The timeline itself moves by the same step.
    player.seek(3);
    // The exact match also shows that the key counts once, although the slider has arrow handling
    // of its own besides the window's.
    press(child<PlayerContainer>("playerContainer")->positionSlider(), Qt::Key_Right);
    EXPECT_DOUBLE_EQ(player.currentTime(), 3 + PlayerContainer::seekStep);
    // The zoom slider keeps its own arrows.
    ExportSettings settings = model().settings();
    // The zoom slider is enabled only while automatic zoom is on, and a disabled control could not
    // take the focus.
    settings.autoZoom = true;
    model().setSettings(settings);
    auto* zoom = child<QSlider>("zoomSlider");
    ASSERT_TRUE(zoom->isEnabled());
    const int zoomValue = zoom->value();
    player.seek(3);
    // Moves towards whichever side has room. At the maximum a Right key would leave the value
    // alone and the check below would fail.
    press(zoom, zoom->value() < zoom->maximum() ? Qt::Key_Right : Qt::Key_Left);
    EXPECT_NE(zoom->value(), zoomValue);
    EXPECT_DOUBLE_EQ(player.currentTime(), 3);

    EXPECT_EQ(quits, 0);
    press(showCursor, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1) << "Ctrl+Q quits, as the menu shows";
}

TEST_F(EditorWindowTest, ThePauseSymbolStaysVisibleUnderThePointer) {
    showActive(test::writeEditorTestRecording(m_dir.path() / "rec"));
    auto* container = child<PlayerContainer>("playerContainer");
    QToolButton* button = container->playButton();
    button->click();
    ASSERT_EQ(model().player().rate(), 1);
    // Imitates hovering without moving the real pointer. The attribute is what the style reads
    // when it draws the button, and the Enter event tells the button that the state changed.
    button->setAttribute(Qt::WA_UnderMouse, true);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    // The button as drawn on its bar: the white bars of the symbol on a dark ground.
    const QImage picture = child("playerControls")
                               ->grab(button->geometry())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
    int white = 0;
    double ground = 0;
    int groundPixels = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const int level = qGray(picture.pixel(x, y));
            white += level > 220;
            // A frame two pixels wide along the edges stands for the ground, away from the symbol
            // in the middle. In a 30 x 30 picture that is 900 - 26 * 26 = 224 pixels.
            if (x < 2 || y < 2 || x >= picture.width() - 2 || y >= picture.height() - 2) {
                ground += level;
                ++groundPixels;
            }
        }
    }
    ASSERT_GT(groundPixels, 0);
    EXPECT_GT(white, 20) << "the pause bars are drawn";
    EXPECT_LT(ground / groundPixels, 120) << "on a dark ground, also while hovered";
    model().player().pause();
}

TEST_F(EditorWindowTest, SummaryShowsRoundedDurationWholePixelsAndPresses) {
    struct Case {
        double duration;
        Size size;
        int presses;
        QString summary;
        QString clicks;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The duration is rounded to whole seconds, the size is cut: 75.5 s becomes 76 s, or 1:16, and
    // 1512.7 becomes 1512. Minutes do not roll over into hours, so 3600 s reads 60:00. A value
    // that is not a number is shown as 0.
    const std::vector<Case> cases = {
        {75.5, {1512.0, 982.0}, 1, "Bản quay 1:16 · 1512×982", "1 lần bấm chuột"},
        {59.4, {1512.7, 982.9}, 0, "Bản quay 0:59 · 1512×982", "0 lần bấm chuột"},
        {3600.0, {640, 480}, 12, "Bản quay 60:00 · 640×480", "12 lần bấm chuột"},
        {nan, {nan, 480}, 2, "Bản quay 0:00 · 0×480", "2 lần bấm chuột"},
    };
    showActive(std::nullopt);
    for (const Case& c : cases) {
        model().load(memoryRecording(c.duration, c.size, c.presses));
        EXPECT_TRUE(shown("summary"));
        EXPECT_EQ(text("summary"), c.summary);
        EXPECT_EQ(text("clicks"), c.clicks);
    }
    // The same in English, where one press takes the singular form.
    Lang::shared().setChoice(AppLanguage::en);
    model().load(memoryRecording(75.5, {1512, 982}, 1));
    EXPECT_EQ(text("summary"), "Recording 1:16 · 1512×982");
    EXPECT_EQ(text("clicks"), "1 click");
    model().load(memoryRecording(75.5, {1512, 982}, 2));
    EXPECT_EQ(text("clicks"), "2 clicks");
}

TEST_F(EditorWindowTest, AudioGroupFollowsTheRecordingsTracks) {
    struct Case {
        std::vector<PlioRecording::AudioTrack> audio;
        bool group, system, mic;
    };
    // The order matters: the microphone row appears in the second case and has to disappear again
    // in the third, so the rows are tested for hiding as well as for showing.
    const std::vector<Case> cases = {
        {{}, false, false, false},
        {{{"mic", 2}}, true, false, true},
        {{{"system", 2}}, true, true, false},
        {{{"system", 2}, {"mic", 3}}, true, true, true},
    };
    showActive(std::nullopt);
    EXPECT_FALSE(shown("audioGroup"));
    for (const Case& c : cases) {
        model().load(memoryRecording(10, {100, 100}, 0, c.audio));
        EXPECT_EQ(shown("audioGroup"), c.group);
        EXPECT_EQ(shown("systemAudio"), c.system);
        EXPECT_EQ(shown("micAudio"), c.mic);
    }
}

TEST_F(EditorWindowTest, TogglesFollowAndWriteTheSettings) {
    struct Toggle {
        const char* name;
        bool ExportSettings::*member;
    };
    // The member pointers let one loop test each box against its own setting, first from the box
    // to the model and then back.
    const Toggle toggles[] = {{"autoZoom", &ExportSettings::autoZoom},
                              {"showCursor", &ExportSettings::showCursor},
                              {"showClicks", &ExportSettings::showClicks},
                              {"systemAudio", &ExportSettings::systemAudio},
                              {"micAudio", &ExportSettings::micAudio}};
    showActive(std::nullopt);
    model().load(memoryRecording(10, {100, 100}, 0, {{"system", 2}, {"mic", 3}}));
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.name);
        auto* box = child<QCheckBox>(t.name);
        const ExportSettings before = model().settings();
        EXPECT_EQ(box->isChecked(), before.*t.member);
        box->click();
        // The whole settings are compared, not just one member, so a box wired to the wrong
        // setting, or to two of them, is caught.
        ExportSettings expected = before;
        expected.*t.member = !(before.*t.member);
        EXPECT_EQ(model().settings(), expected); // only this member changed
        EXPECT_EQ(box->isChecked(), expected.*t.member);
        EXPECT_TRUE(model().previewPending());

        // The way back: the old value is set on the model and the box has to follow. A box reports
        // a change made by code as well as one made by a click, so the last check makes sure that
        // this does not end in another write.
        ExportSettings fromModel = model().settings();
        fromModel.*t.member = before.*t.member;
        model().setSettings(fromModel);
        EXPECT_EQ(box->isChecked(), before.*t.member);
        EXPECT_EQ(model().settings(), fromModel); // following the model wrote nothing back
    }
}

TEST_F(EditorWindowTest, FormatPickerShowsHintAndBackgroundsByFormat) {
    struct Case {
        ExportFormat format;
        bool hint, backgrounds;
    };
    const Case cases[] = {{ExportFormat::original, false, false},
                          {ExportFormat::vertical, true, true},
                          {ExportFormat::horizontal, false, true}};
    showActive(std::nullopt);
    for (const Case& c : cases) {
        // The object name of a segment is its prefix plus the format's raw value, so changing a
        // raw value also changes the name these tests look for. The string is kept in a variable
        // because child() takes a plain pointer into it.
        const std::string name = "formatSegment_" + std::string(rawValue(c.format));
        SCOPED_TRACE(name);
        auto* segment = child<QAbstractButton>(name.c_str());
        segment->click();
        EXPECT_EQ(model().settings().format, c.format);
        EXPECT_TRUE(segment->isChecked());
        EXPECT_EQ(shown("verticalHint"), c.hint);
        EXPECT_EQ(shown("backgroundGroup"), c.backgrounds);
    }
    // From the model to the picker.
    ExportSettings settings = model().settings();
    // The loop ended on the horizontal format, so this change has to check one segment and uncheck
    // another.
    settings.format = ExportFormat::original;
    model().setSettings(settings);
    EXPECT_TRUE(child<QAbstractButton>("formatSegment_original")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>("formatSegment_horizontal")->isChecked());
    EXPECT_FALSE(shown("backgroundGroup"));
}

TEST_F(EditorWindowTest, ZoomSliderAndValueFollowTheSettings) {
    showActive(std::nullopt);
    auto* slider = child<QSlider>("zoomSlider");
    ExportSettings settings = model().settings();
    settings.autoZoom = true;
    settings.zoom = 1.7;
    model().setSettings(settings);
    // The slider holds tenths of the zoom factor: 1.7 is position 17, and its range of 13 to 30
    // means 1.3 to 3.0.
    EXPECT_EQ(slider->value(), 17);
    // Never the decimal comma of the Vietnamese locale in use.
    EXPECT_EQ(text("zoomValue"), "1.7×");
    EXPECT_EQ(model().settings().zoom, 1.7);

    slider->setValue(25);
    EXPECT_DOUBLE_EQ(model().settings().zoom, 2.5);
    EXPECT_EQ(text("zoomValue"), "2.5×");
    slider->setValue(slider->minimum());
    EXPECT_DOUBLE_EQ(model().settings().zoom, 1.3);
    slider->setValue(slider->maximum());
    EXPECT_DOUBLE_EQ(model().settings().zoom, 3.0);
    EXPECT_EQ(text("zoomValue"), "3.0×");
    // A click on the scale sets the zoom there, as the timeline's click sets the time.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(4, slider->height() / 2));
    // Four pixels from the left edge may already fall on the second position, so 1.3 and 1.4 are
    // both accepted. The click near the right edge has to give the maximum exactly.
    EXPECT_LE(model().settings().zoom, 1.4);
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(slider->width() - 4, slider->height() / 2));
    EXPECT_DOUBLE_EQ(model().settings().zoom, 3.0);

    // Automatic zoom off: the slider is disabled and keeps its value and label.
    child<QCheckBox>("autoZoom")->click();
    EXPECT_FALSE(model().settings().autoZoom);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(slider->value(), 30);
    EXPECT_EQ(text("zoomValue"), "3.0×");
    EXPECT_DOUBLE_EQ(model().settings().zoom, 3.0);
    child<QCheckBox>("autoZoom")->click();
    EXPECT_TRUE(slider->isEnabled());
}

TEST_F(EditorWindowTest, SwatchesSelectTheBackground) {
    showActive(std::nullopt);
    const auto presets = Backgrounds::presets();
    auto swatches = window().findChildren<BackgroundSwatch*>();
    ASSERT_EQ(swatches.size(), qsizetype(presets.size()));
    // findChildren() returns the swatches in the order of the widget tree. Sorting by index makes
    // swatches[i] the one for presets[i], which the checks below rely on.
    std::sort(swatches.begin(), swatches.end(),
              [](auto* a, auto* b) { return a->index() < b->index(); });
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(swatches[i]->toolTip().toStdString(), presets[i].name);
        EXPECT_EQ(swatches[i]->preset(), presets[i]);
        EXPECT_EQ(swatches[i]->size(), QSize(38, 38));
    }
    // Each pick differs from the one before, so the earlier swatch has to lose its mark. The picks
    // need at least four presets.
    for (int pick : {2, 0, 3}) {
        QTest::mouseClick(swatches[pick], Qt::LeftButton);
        EXPECT_EQ(model().settings().background, pick);
        for (auto* swatch : swatches) {
            EXPECT_EQ(swatch->isSelected(), swatch->index() == pick) << swatch->index();
        }
    }
    ExportSettings settings = model().settings();
    settings.background = 1;
    model().setSettings(settings);
    EXPECT_TRUE(swatches[1]->isSelected());
    EXPECT_FALSE(swatches[3]->isSelected());
}

TEST_F(EditorWindowTest, ExportDisablesCommandsAndShowsProgress) {
    showActive(test::writeEditorTestRecording(m_dir.path() / "rec"));
    // The answer has to be queued before the click. With nothing queued the fake panel returns no
    // path, which counts as a cancelled dialog, and no export would start.
    m_harness->panels->saveAnswers.push_back(m_dir.path() / "out.mp4");
    auto* exportButton = child<QPushButton>("exportButton");
    auto* openButton = child<QPushButton>("openRecording");
    EXPECT_FALSE(shown("progressGroup"));

    // Checked at each change, after the view (connected first) has followed it.
    int startsSeen = 0;
    int progressSeen = 0;
    // Declared after the counters, so it is destroyed before them. Its end cuts the two
    // connections whose lambdas write to those counters.
    QObject probe;
    QObject::connect(&model(), &EditorModel::exportingChanged, &probe, [&] {
        if (model().exporting()) {
            ++startsSeen;
            EXPECT_FALSE(exportButton->isEnabled());
            EXPECT_FALSE(openButton->isEnabled());
            EXPECT_TRUE(shown("progressGroup"));
            EXPECT_TRUE(child<QCheckBox>("showCursor")->isEnabled());
        }
    });
    QObject::connect(&model(), &EditorModel::progressChanged, &probe, [&] {
        // Progress can also change while no export is running, and the texts are only promised
        // during one.
        if (!model().exporting()) {
            return;
        }
        ++progressSeen;
        // Both values are cut, not rounded: a progress of 0.375 reads 37% and puts the bar at 375
        // of its thousandths.
        const int percent = int(model().progress() * 100);
        EXPECT_EQ(text("progressText"), QString("Đang xuất… %1%").arg(percent));
        EXPECT_EQ(child<QProgressBar>("progressBar")->value(), int(model().progress() * 1000));
    });
    exportButton->click();
    // The model is not exporting before the start either, so the wait also asks for a start that
    // was seen.
    ASSERT_TRUE(test::waitUntil([&] { return startsSeen > 0 && !model().exporting(); }));
    EXPECT_GT(progressSeen, 0);
    EXPECT_FALSE(model().message().has_value());
    EXPECT_TRUE(fs::exists(m_dir.path() / "out.mp4"));
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_TRUE(openButton->isEnabled());
    EXPECT_FALSE(shown("progressGroup"));
}

TEST_F(EditorWindowTest, CtrlEExportsOnlyWhenTheButtonIsEnabled) {
    showActive(std::nullopt);
    // Without a recording the export button is disabled, and its shortcut has to be dead as well:
    // no panel is asked.
    QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(m_harness->panels->saveQuestions.empty());

    showActive(test::writeEditorTestRecording(m_dir.path() / "rec"));
    // One question recorded is the proof here. No answer is queued, so the command ends at the
    // panel and writes nothing.
    QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier); // the panel is cancelled
    EXPECT_EQ(m_harness->panels->saveQuestions.size(), 1u);
}

TEST_F(EditorWindowTest, OpenButtonsAskForARecording) {
    showActive(std::nullopt);
    // The queue of folder answers is empty, so both questions count as cancelled. The empty state
    // therefore stays, and each button adds one question.
    child<QPushButton>("emptyOpenRecording")->click();
    child<QPushButton>("openRecording")->click();
    EXPECT_EQ(m_harness->panels->folderQuestions.size(), 2u);
}

TEST_F(EditorWindowTest, MessageAlertShowsAndClearsTheMessage) {
    showActive(std::nullopt);
    EditorView* view = m_editor->view();
    EXPECT_EQ(view->visibleAlert(), nullptr);

    model().setMessage("Không đọc được thư mục.");
    QMessageBox* box = view->visibleAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "ZinPlio");
    EXPECT_EQ(box->text(), "Không đọc được thư mục.");
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0]->text(), "OK");
    // Pressing the button clears the message in the model too, otherwise the same text would still
    // be pending after the alert is gone.
    box->buttons()[0]->click();
    EXPECT_FALSE(model().message().has_value());
    EXPECT_EQ(view->visibleAlert(), nullptr);

    // A later failure shows it again; Escape dismisses it as well.
    model().setMessage("Xuất thất bại.");
    // The box is fetched again for each message, since the earlier pointer may belong to an alert
    // that no longer exists.
    box = view->visibleAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Xuất thất bại.");
    QTest::keyClick(box, Qt::Key_Escape);
    // The alert may go away only after the event loop has run, so its end is waited for and the
    // model is checked afterwards.
    ASSERT_TRUE(test::waitUntil([&] { return view->visibleAlert() == nullptr; }));
    EXPECT_FALSE(model().message().has_value());

    // Cleared elsewhere: the alert goes away.
    model().setMessage("Lỗi.");
    ASSERT_NE(view->visibleAlert(), nullptr);
    model().setMessage(std::nullopt);
    EXPECT_EQ(view->visibleAlert(), nullptr);

    // A message set while the window is closed waits for it to be shown.
    window().close();
    // The model keeps the message although no alert appears, and the next show of the window
    // brings it up.
    model().setMessage("Sau khi đóng.");
    EXPECT_EQ(view->visibleAlert(), nullptr);
    showActive(std::nullopt);
    ASSERT_NE(view->visibleAlert(), nullptr);
    EXPECT_EQ(view->visibleAlert()->text(), "Sau khi đóng.");
}

TEST_F(EditorWindowTest, TextsFollowTheLanguageAtOnce) {
    showActive(std::nullopt);
    QStringList viSegments;
    for (ExportFormat format : ExportFormats::allCases) {
        const std::string name = "formatSegment_" + std::string(rawValue(format));
        viSegments << child<QAbstractButton>(name.c_str())->text();
    }
    // The titles are collected in the order of ExportFormats::allCases, so this list also fixes
    // the order vertical, horizontal, original. The English loop below pairs them by the same
    // index.
    EXPECT_EQ(viSegments, QStringList({"Dọc 9:16", "Ngang 16:9", "Gốc"}));
    EXPECT_EQ(child<QPushButton>("exportButton")->text(), "Xuất video…");
    EXPECT_EQ(child<QToolButton>("languageMenu")->text(), "Tiếng Việt");
    const QString viTooltip = window().findChild<BackgroundSwatch*>()->toolTip();
    // The empty state's hint shows every line it wraps into, the longer Vietnamese too.
    auto* hint = child<QLabel>("emptyHint");
    // A wrapped label needs more height the narrower it gets. heightForWidth() gives what the text
    // needs at the present width, so a smaller height would cut off its last line.
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << hint->text().toStdString();

    // Nothing is reloaded or shown again after the switch, so the widgets have to change their
    // texts by themselves.
    Lang::shared().setChoice(AppLanguage::en);
    EXPECT_EQ(child<QPushButton>("exportButton")->text(), "Export Video…");
    EXPECT_EQ(child<QPushButton>("openRecording")->text(), "Open Recording…");
    EXPECT_EQ(child<QPushButton>("emptyOpenRecording")->text(), "Open Recording…");
    EXPECT_EQ(child<QCheckBox>("autoZoom")->text(), "Zoom In on Clicks");
    EXPECT_EQ(child<QCheckBox>("micAudio")->text(), "Microphone");
    EXPECT_EQ(child<QToolButton>("languageMenu")->text(), "English");
    for (std::size_t i = 0; i < ExportFormats::allCases.size(); ++i) {
        const ExportFormat format = ExportFormats::allCases[i];
        const std::string name = "formatSegment_" + std::string(rawValue(format));
        const QString shownTitle = child<QAbstractButton>(name.c_str())->text();
        // Comparing with title() alone would also pass if neither had been translated, so each
        // title must differ from its Vietnamese one as well.
        EXPECT_EQ(shownTitle, QString::fromStdString(title(format)));
        EXPECT_NE(shownTitle, viSegments[qsizetype(i)]);
    }
    EXPECT_NE(window().findChild<BackgroundSwatch*>()->toolTip(), viTooltip);
    EXPECT_EQ(m_editor->view()->locale().name(), "en_US");

    Lang::shared().setChoice(AppLanguage::vi);
    EXPECT_EQ(child<QPushButton>("exportButton")->text(), "Xuất video…");
}

TEST_F(EditorWindowTest, UpdateBannerAndAlertFollowTheChecker) {
    showActive(std::nullopt);
    QWidget* banner = child("updateBanner");
    EXPECT_FALSE(banner->isVisible());
    // The result is set on the checker directly, so no network request is needed. Version 1.3,
    // build 13, is newer than the 1.2 and 12 given in SetUp().
    m_updates->setAvailable(UpdateChecker::Available{"1.3", 13, {}});
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(child<QLabel>("updateBannerTitle")->text().contains("1.3"));
    // The banner sits above the row: the controls move down by its height.
    EXPECT_GE(child("controls")->mapTo(&window(), QPoint()).y(), banner->height());
    m_updates->setAvailable(std::nullopt);
    EXPECT_FALSE(banner->isVisible());

    m_updates->setMessage("Bạn đang dùng bản mới nhất (1.2).");
    QMessageBox* updateAlert = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The update alert is looked for among the window's message boxes by its texts. Hidden
        // boxes are skipped, so one that was already dismissed cannot be mistaken for it.
        for (auto* box : window().findChildren<QMessageBox*>()) {
            if (box->isVisible() && box->text() == "Cập nhật" &&
                box->informativeText() == "Bạn đang dùng bản mới nhất (1.2).") {
                updateAlert = box;
            }
        }
        return updateAlert != nullptr;
    }));
    // Dismissing the alert has to clear the message in the checker, just as the editor's own alert
    // clears the one in the model.
    updateAlert->buttons()[0]->click();
    EXPECT_FALSE(m_updates->message().has_value());
}

} // namespace
} // namespace zin
