// SPDX-License-Identifier: GPL-3.0-or-later
// The frame widget of the preview: it shows the player's frames, letterboxed.
#include "editor/PreviewFrameView.h"

#include "editor/EditorTestSupport.h"

#include <QPixmap>

namespace zin {
namespace {

using test::EditorHarness;
using test::MediaTempDir;

TEST(PreviewFrameViewTest, ShowsThePlayersFrameFittedOnBlack) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    ExportSettings settings;
    settings.format = ExportFormat::original; // the recorded grey fills the whole frame
    settings.showCursor = false;
    settings.showClicks = false;
    settings.autoZoom = false;
    model->setSettings(settings);

    PreviewFrameView view(model->player());
    view.resize(400, 150); // wider than the 4:3 frame: black bars left and right
    model->load(test::writeEditorTestRecording(dir.path() / "rec"));
    model->player().seek(1.05); // picture 10
    ASSERT_TRUE(test::waitUntil(
        [&] { return !view.frame().isNull() && model->player().currentFrameTime() == 1.05; }));
    EXPECT_EQ(view.frame(), model->player().currentFrame());

    const QImage shown = view.grab().toImage();
    const QColor centre = shown.pixelColor(200, 75);
    EXPECT_NEAR(centre.green(), test::exportTestLevel(10), 3);
    EXPECT_EQ(shown.pixelColor(5, 75), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(394, 75), QColor(Qt::black));

    // A blank preview shows black only.
    std::filesystem::remove(model->recording()->videoURL);
    model->rebuildPreview();
    EXPECT_TRUE(view.frame().isNull());
    EXPECT_EQ(view.grab().toImage().pixelColor(200, 75), QColor(Qt::black));
}

} // namespace
} // namespace zin
