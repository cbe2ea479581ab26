// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLayout;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zin {

class BackgroundSwatch;
class EditorModel;
struct ExportSettings;
class PlayerContainer;
class TimelineView;
class UpdateChecker;

// The editor window's content: the preview pane (the empty state, or the player while
// a recording is loaded), a divider and the 300-wide control column, under the update
// banner's strip. Keys of the window: Space plays or pauses the preview, Left and Right
// move it by PlayerContainer::seekStep (a focused zoom slider keeps its arrows),
// Ctrl+E exports, Ctrl+Q quits. Every control writes the model's whole settings back on each change
// and follows the model's changes; every text is looked up again when the language
// changes. The view keeps no state of its own beyond its widgets.
//
// Also presents, while the model has a message and the view is shown, a window-modal
// alert titled "ZinPlio" with the message and one "OK" button; dismissing it in any
// way clears the message, and a message cleared elsewhere closes it. The update
// checker's outcome alert is attached to the view as well.
//
// Children tests look up by object name: "emptyState", "playerContainer", "summary",
// "clicks", "formatSegment_<raw value>", "verticalHint", "autoZoom", "zoomSlider",
// "zoomValue", "showCursor", "showClicks", "audioGroup", "systemAudio", "micAudio",
// "backgroundGroup", "progressGroup", "progressBar", "progressText", "openRecording",
// "exportButton", "languageMenu", "updateCheck", "updateBanner".
//
// Main thread. The model and the checker are not owned and must outlive the view.
class EditorView : public QWidget {
    Q_OBJECT

public:
    static constexpr int controlsWidth = 300;

    EditorView(EditorModel& model, UpdateChecker& updates, QWidget* parent = nullptr);

    // The error alert on screen now, or null.
    QMessageBox* visibleAlert() const;

    // The duration text of the summary line: seconds rounded to the nearest whole
    // second (halves away from zero) as "m:ss". Not a finite number, or negative,
    // shows as 0:00.
    static QString durationText(double seconds);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addPlaybackKeys();
    QWidget* makePreviewPane();
    QWidget* makeControls(UpdateChecker& updates);
    // The steps of makeControls, each making its widgets and wiring them to the model.
    void addSummary(QWidget* controls, QVBoxLayout* column);
    QWidget* makeFormatGroup(QWidget* controls);
    QWidget* makeZoomGroup(QWidget* controls);
    QWidget* makeAudioGroup(QWidget* controls);
    QWidget* makeBackgroundGroup(QWidget* controls);
    QWidget* makeProgressGroup(QWidget* controls);
    QLayout* makeCommands(QWidget* controls);
    QLayout* makeFooter(QWidget* controls, UpdateChecker& updates);
    // A check box named `name` that writes its state to `field` of the settings.
    QCheckBox* makeSwitch(QWidget* parent, const QString& name, bool ExportSettings::*field);
    void retranslate();
    void syncRecording();
    void syncSettings();
    // The zoom slider shows the selected zoom interval's own factor, else the setting.
    void syncZoom();
    void syncEditButtons();
    void syncExport();
    void syncMessage();
    void writeBack(const auto& change);

    EditorModel& m_model;

    QStackedLayout* m_previewStack = nullptr;
    QWidget* m_emptyState = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyHint = nullptr;
    QPushButton* m_emptyOpen = nullptr;
    QWidget* m_playerPage = nullptr;
    PlayerContainer* m_player = nullptr;
    TimelineView* m_timeline = nullptr;
    QPushButton* m_addZoom = nullptr;
    QPushButton* m_resetEdits = nullptr;

    QLabel* m_summary = nullptr;
    QLabel* m_clicks = nullptr;
    QLabel* m_formatTitle = nullptr;
    QButtonGroup* m_formats = nullptr;
    QLabel* m_verticalHint = nullptr;
    QCheckBox* m_autoZoom = nullptr;
    QSlider* m_zoom = nullptr;
    QLabel* m_zoomValue = nullptr;
    QCheckBox* m_showCursor = nullptr;
    QCheckBox* m_showClicks = nullptr;
    QWidget* m_audioGroup = nullptr;
    QLabel* m_audioTitle = nullptr;
    QCheckBox* m_systemAudio = nullptr;
    QCheckBox* m_micAudio = nullptr;
    QWidget* m_backgroundGroup = nullptr;
    QLabel* m_backgroundTitle = nullptr;
    std::vector<BackgroundSwatch*> m_swatches;
    QWidget* m_progressGroup = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_progressText = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_export = nullptr;

    QPointer<QMessageBox> m_alert;
};

} // namespace zin
