// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's settings: how they read back from the user defaults, that every change
// writes them, and that a burst of changes rebuilds the preview once.
#include "editor/EditorTestSupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <fstream>
#include <sstream>

namespace zin {
namespace {

using test::EditorHarness;
using test::MediaTempDir;

// Reads the defaults file straight from disk, without going through UserDefaults, so a value held
// only in memory cannot satisfy the checks. A file that is missing or holds no valid JSON gives an
// empty object, and each lookup in it is then undefined.
QJsonObject storedObject(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
}

TEST(EditorSettingsTest, NothingStoredGivesTheDefaultSettings) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    // A foreign key makes sure the store is not empty, so the defaults must come from the
    // settings' own keys being absent.
    harness.defaults->setString("unrelated", "x");
    auto model = harness.makeModel();
    EXPECT_EQ(model->settings(), ExportSettings());
    // Loading writes nothing back.
    EXPECT_FALSE(harness.defaults->hasObject("zoom"));
    EXPECT_FALSE(harness.defaults->hasObject("format"));
}

// One stored value and the settings it reads back as (every other field default).
struct StoredCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Runs before the model is made, because the settings are compared right after construction.
    std::function<void(UserDefaults&)> store;
    // Changes a default ExportSettings into the expected one. An empty body means that the stored
    // value is ignored and the default stands.
    std::function<void(ExportSettings&)> expect;
};

class EditorSettingsLoadTest : public ::testing::TestWithParam<StoredCase> {};

// Compares the whole settings object, so a key that also disturbed another field would fail its
// case. The folder and the harness are made anew here, which keeps one case's stored values out of
// the next.
TEST_P(EditorSettingsLoadTest, ReadsBackWithTheKeysRule) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    GetParam().store(*harness.defaults);
    ExportSettings expected;
    GetParam().expect(expected);
    auto model = harness.makeModel();
    EXPECT_EQ(model->settings(), expected);
}

// Zoom is held to 1.3 through 3.0 and background to 0 through 3: a stored zoom of 5 reads as 3.0,
// and "abc" reads as 0 and then becomes 1.3. Text that is no format leaves the default, and case
// counts, so "Horizontal" is not "horizontal". The huge background is 2 to the 40th, whose low 32
// bits are all zero: cut to 32 bits before clamping it would give 0 instead of the expected 3.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditorSettingsLoadTest,
    ::testing::Values(
        StoredCase{"formatHorizontal", [](UserDefaults& d) { d.setString("format", "horizontal"); },
                   [](ExportSettings& s) { s.format = ExportFormat::horizontal; }},
        StoredCase{"formatOriginal", [](UserDefaults& d) { d.setString("format", "original"); },
                   [](ExportSettings& s) { s.format = ExportFormat::original; }},
        StoredCase{"formatUnknownTextIgnored",
                   [](UserDefaults& d) { d.setString("format", "Horizontal"); },
                   [](ExportSettings&) {}},
        StoredCase{"formatNumberIgnored", [](UserDefaults& d) { d.setInteger("format", 1); },
                   [](ExportSettings&) {}},
        StoredCase{"zoomInRange", [](UserDefaults& d) { d.setDouble("zoom", 2.4); },
                   [](ExportSettings& s) { s.zoom = 2.4; }},
        StoredCase{"zoomAboveClamped", [](UserDefaults& d) { d.setDouble("zoom", 5); },
                   [](ExportSettings& s) { s.zoom = 3.0; }},
        StoredCase{"zoomBelowClamped", [](UserDefaults& d) { d.setDouble("zoom", 1.0); },
                   [](ExportSettings& s) { s.zoom = 1.3; }},
        StoredCase{"zoomIntegerStored", [](UserDefaults& d) { d.setInteger("zoom", 2); },
                   [](ExportSettings& s) { s.zoom = 2.0; }},
        // Something stored that is not a number reads as 0, then clamps.
        StoredCase{"zoomTextClampsUp", [](UserDefaults& d) { d.setString("zoom", "abc"); },
                   [](ExportSettings& s) { s.zoom = 1.3; }},
        StoredCase{"autoZoomOff", [](UserDefaults& d) { d.setBool("autoZoom", false); },
                   [](ExportSettings& s) { s.autoZoom = false; }},
        StoredCase{"autoZoomTextNotBool", [](UserDefaults& d) { d.setString("autoZoom", "nope"); },
                   [](ExportSettings& s) { s.autoZoom = false; }},
        StoredCase{"showCursorOff", [](UserDefaults& d) { d.setBool("showCursor", false); },
                   [](ExportSettings& s) { s.showCursor = false; }},
        StoredCase{"showClicksZero", [](UserDefaults& d) { d.setInteger("showClicks", 0); },
                   [](ExportSettings& s) { s.showClicks = false; }},
        StoredCase{"backgroundInRange", [](UserDefaults& d) { d.setInteger("background", 2); },
                   [](ExportSettings& s) { s.background = 2; }},
        StoredCase{"backgroundNegativeClamped",
                   [](UserDefaults& d) { d.setInteger("background", -2); },
                   [](ExportSettings& s) { s.background = 0; }},
        StoredCase{"backgroundAboveClamped", [](UserDefaults& d) { d.setInteger("background", 7); },
                   [](ExportSettings& s) { s.background = 3; }},
        StoredCase{"backgroundHugeClamped",
                   [](UserDefaults& d) { d.setInteger("background", 1LL << 40); },
                   [](ExportSettings& s) { s.background = 3; }},
        StoredCase{"systemAudioOff", [](UserDefaults& d) { d.setBool("exportSystemAudio", false); },
                   [](ExportSettings& s) { s.systemAudio = false; }},
        StoredCase{"micAudioOff", [](UserDefaults& d) { d.setBool("exportMicAudio", false); },
                   [](ExportSettings& s) { s.micAudio = false; }},
        // The field names are not the keys of the two audio switches.
        StoredCase{"micFieldNameIsNoKey", [](UserDefaults& d) { d.setBool("micAudio", false); },
                   [](ExportSettings&) {}}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return info.param.name; });

TEST(EditorSettingsTest, EveryAssignmentWritesAllEightKeys) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    QSignalSpy changed(model.get(), &EditorModel::settingsChanged);

    ExportSettings chosen;
    // The two audio switches get opposite values, as do the cursor and click switches, so a pair
    // of swapped keys would show up in the file.
    chosen.format = ExportFormat::original;
    chosen.zoom = 2.7;
    chosen.autoZoom = false;
    chosen.showCursor = false;
    chosen.showClicks = true;
    chosen.background = 3;
    chosen.systemAudio = false;
    chosen.micAudio = true;
    model->setSettings(chosen);
    EXPECT_EQ(model->settings(), chosen);
    EXPECT_EQ(changed.count(), 1);

    // What is on disk, read independently of the store.
    const QJsonObject stored = storedObject(harness.defaultsFile);
    // No event loop has run since setSettings, so the file must already be written when that call
    // returns.
    EXPECT_EQ(stored.value("format").toString(), "original");
    EXPECT_DOUBLE_EQ(stored.value("zoom").toDouble(), 2.7);
    // Compared as a QJsonValue rather than through toBool(), which would turn a missing key into
    // false and let this pass.
    EXPECT_EQ(stored.value("autoZoom"), QJsonValue(false));
    EXPECT_EQ(stored.value("showCursor"), QJsonValue(false));
    EXPECT_EQ(stored.value("showClicks"), QJsonValue(true));
    // The fallback of -1 keeps a missing or non-numeric value from looking like a real background.
    EXPECT_EQ(stored.value("background").toInt(-1), 3);
    EXPECT_EQ(stored.value("exportSystemAudio"), QJsonValue(false));
    EXPECT_EQ(stored.value("exportMicAudio"), QJsonValue(true));

    // A second model reads the same choices back.
    auto again = harness.makeModel();
    EXPECT_EQ(again->settings(), chosen);

    // Assigning the same value again still saves: a key removed meanwhile comes back.
    harness.defaults->removeObject("showClicks");
    // An early return for equal settings would break this: neither the removed key nor the second
    // settingsChanged would appear.
    model->setSettings(chosen);
    EXPECT_TRUE(harness.defaults->hasObject("showClicks"));
    EXPECT_EQ(changed.count(), 2);
}

TEST(EditorSettingsTest, ABurstOfChangesRebuildsThePreviewOnceAfterTheLast) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    // Loaded before the spy is attached, because load sets the player's item itself and would be
    // counted as a rebuild.
    model->load(test::writeEditorTestRecording(dir.path() / "rec"));
    QSignalSpy rebuilt(&model->player(), &PreviewPlayer::currentItemChanged);
    QElapsedTimer sinceLastChange;
    // Stays at -1 until an item change arrives, which would fail the delay check below.
    qint64 rebuiltAfterMs = -1;
    QObject::connect(&model->player(), &PreviewPlayer::currentItemChanged,
                     [&] { rebuiltAfterMs = sinceLastChange.elapsed(); });

    // Twenty slider positions, one after the other: each saves, none rebuilds at once.
    ExportSettings settings = model->settings();
    for (int i = 0; i < 20; ++i) {
        // Runs from 1.3 to 1.3 + 0.08 * 19 = 2.82, inside the allowed zoom range, so each value
        // can be expected back unchanged.
        settings.zoom = 1.3 + 0.08 * i;
        // Started before setSettings, so the measured time covers the model's whole delay; started
        // afterwards, it could come out slightly short.
        sinceLastChange.start();
        model->setSettings(settings);
        EXPECT_DOUBLE_EQ(harness.defaults->doubleForKey("zoom"), settings.zoom);
        EXPECT_TRUE(model->previewPending());
    }
    // The loop never returns to the event loop, so a rebuild counted here could only have been
    // made inside setSettings itself.
    EXPECT_EQ(rebuilt.count(), 0);
    // Waiting runs the event loop, which the delayed rebuild needs in order to fire.
    ASSERT_TRUE(test::waitUntil([&] { return rebuilt.count() > 0; }));
    // Not before the delay has passed since the last change.
    EXPECT_GE(rebuiltAfterMs, EditorModel::previewDelayMs);
    // Nothing else is scheduled, so no second rebuild can come.
    EXPECT_FALSE(model->previewPending());
    EXPECT_EQ(rebuilt.count(), 1);
    // The new item is drawn with the last settings.
    ASSERT_NE(model->player().currentItem(), nullptr);
    // The settings of the final pass, with zoom 2.82: a rebuild that kept those of the first
    // change would still hold 1.3.
    EXPECT_EQ(model->player().currentItem()->composition->renderer().settings(), settings);
}

TEST(EditorSettingsTest, ChangesWithoutARecordingBuildNoPreview) {
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    QSignalSpy rebuilt(&model->player(), &PreviewPlayer::currentItemChanged);
    ExportSettings settings;
    settings.showCursor = false;
    model->setSettings(settings);
    // Waits out any scheduled rebuild first; checking the count straight after setSettings would
    // prove nothing about a delayed one.
    ASSERT_TRUE(test::waitUntil([&] { return !model->previewPending(); }));
    EXPECT_EQ(rebuilt.count(), 0);
    EXPECT_EQ(model->player().currentItem(), nullptr);
}

} // namespace
} // namespace zin
