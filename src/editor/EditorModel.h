// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/ExportSettings.h"
#include "desktop/FileReveal.h"
#include "editor/EditorPanels.h"
#include "editor/PreviewPlayer.h"
#include "recording/PlioRecording.h"
#include "recording/RecordingEdits.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zin {

class UserDefaults;

// What the editor model talks to outside itself. Every member left empty takes the
// real service; tests put fakes in.
struct EditorServices {
    // The settings store; not owned, must outlive the model. Null: UserDefaults::standard().
    UserDefaults* defaults = nullptr;
    // Null: FileDialogPanels without a parent window.
    std::shared_ptr<EditorPanels> panels{};
    // Shows a finished movie in the file manager and calls `outcome` with whether
    // anything opened. Empty: FileReveal::showInFileManager.
    std::function<void(const std::filesystem::path& file, FileReveal::Outcome outcome)> reveal{};
    // Posts a user notification. Empty: Notify::send.
    std::function<void(const std::string& title, const std::string& body, bool sound)> notify{};
    // Reads a recording folder; runs on a worker thread. Empty:
    // RecordingRecovery::loadRecovering.
    std::function<PlioRecording(const std::filesystem::path& folder)> loadRecording{};
    // Ends the application as the tray menu's Quit does. Empty: QCoreApplication::quit,
    // queued, so the caller returns first.
    std::function<void()> quit{};
};

// The state behind the editor window: the recording being edited, the export settings
// (persisted in the user defaults), the live preview, and the export job with its
// progress and error message. The model never changes the recorded files.
//
// A QObject of the main thread: every method and signal runs there. Each observable
// property has a change signal, emitted after the new value is in place. Loading a
// folder and exporting run on the model's own worker threads; their results and the
// export's progress come back to the main thread through queued calls, which are
// dropped once the model is gone. Destroying the model waits for a running export or
// load to end.
class EditorModel : public QObject {
    Q_OBJECT

public:
    // How long after the last settings change the preview is rebuilt.
    static constexpr int previewDelayMs = 150;
    // The preview is drawn with its longer side at most this many pixels.
    static constexpr double previewLongSide = 768;

    // Loads the settings from the user defaults. No preview until a recording is loaded.
    explicit EditorModel(EditorServices services = {}, QObject* parent = nullptr);
    ~EditorModel() override;

    const std::optional<PlioRecording>& recording() const { return m_recording; }
    const ExportSettings& settings() const { return m_settings; }
    bool exporting() const { return m_exporting; }
    double progress() const { return m_progress; } // 0...1
    // A user-facing error text waiting to be shown.
    const std::optional<std::string>& message() const { return m_message; }
    // The preview player: the same object for the model's whole life.
    PreviewPlayer& player() { return *m_player; }

    // Every assignment, equal or not, saves all eight settings and schedules a preview
    // rebuild previewDelayMs from now, replacing one already scheduled.
    void setSettings(const ExportSettings& settings);
    // The view clears the message when its alert is dismissed.
    void setMessage(std::optional<std::string> message);

    // Pauses the preview, makes `recording` the one being edited and rebuilds the
    // preview at once, with the playhead at the start.
    void load(PlioRecording recording);
    // Asks for a recording folder in an open panel (modal) and returns when it closes;
    // the folder then loads on a worker thread. A folder that does not load sets
    // message and keeps the current recording. Cancel changes nothing. Only the folder
    // chosen last counts: a load still running when another folder is chosen is dropped
    // when it ends, whichever finishes first.
    void chooseRecording();
    // Whether a folder chosen by chooseRecording is still loading.
    bool loadingRecording() const { return m_loadsRunning > 0; }
    // Asks for a destination file and exports the current recording with the current
    // settings on a worker thread. Does nothing without a recording or while an export
    // runs; cancelling the panel changes nothing. On success the file is shown in the
    // file manager (when nothing can show it, message says where the movie is) and a
    // notification "Đã xuất video" names it; on failure message is set. (The operation the views
    // call "export", a C++ keyword.)
    void exportMovie();
    // The editor's Ctrl+Q: the quit service.
    void quitApplication();
    // Rebuilds the preview item from recording and settings, keeping the player's time
    // and playing state. Nothing without a recording. A movie that cannot be opened
    // leaves the preview blank, without a message.
    void rebuildPreview();
    // The same with the playhead put at `seconds`.
    void rebuildPreviewAt(double seconds);

    // Whether a preview rebuild is scheduled and has not run yet.
    bool previewPending() const { return m_pending.isActive(); }

    // ---- the user's edits of the recording (its edits.json) ----
    // How long after the last edit edits.json is written.
    static constexpr int editsSaveDelayMs = 400;

    // The edits as they stand, fitted to the recording: empty without one.
    const RecordingEdits& edits() const { return m_edits; }
    // Makes `edits` (fitted to the recording) the recording's edits: saved
    // editsSaveDelayMs after the last change, and shown in the preview at once (a
    // continuing step: previewDelayMs after the last one, as the settings). The playhead stays
    // where it is (within the kept part). Nothing without a recording, or when nothing changes. A
    // new step can be undone on its own; a continuing one (the moves of one drag after its first)
    // joins the step before it.
    enum class EditStep { newStep, continuing };
    void setEdits(const RecordingEdits& edits, EditStep step = EditStep::newStep);
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    void undo();
    void redo();
    // Back to the automatic zooms and the whole recording (undoable).
    void resetEdits();
    // The zoom intervals the preview and the export use: the hand-set list, or the
    // automatic intervals around the presses (without a zoom of their own).
    std::vector<ZoomEdit> zoomIntervals() const;
    bool zoomsSetByHand() const { return m_edits.zooms.has_value(); }
    // The recording's presses, in seconds.
    const std::vector<double>& presses() const { return m_presses; }
    // The part the preview plays and the export writes.
    Trim keptPart() const;
    // Writes a change still waiting for its delay now (leaving the recording, quitting).
    void saveEditsNow();

signals:
    void recordingChanged();
    void settingsChanged();
    void exportingChanged();
    void progressChanged();
    void messageChanged();
    void editsChanged();

private:
    void loadSettings();
    void applyEdits(RecordingEdits edits, bool showNow);
    void save();
    void schedulePreview();
    void setExporting(bool exporting);
    void setProgress(double progress);
    void finishExport(const std::filesystem::path& destination,
                      const std::optional<std::string>& failure);

    EditorServices m_services;
    UserDefaults& m_defaults;
    std::optional<PlioRecording> m_recording;
    bool m_movieOpens = false; // the recording's movie opened when it was loaded
    ExportSettings m_settings;
    bool m_exporting = false;
    double m_progress = 0;
    std::optional<std::string> m_message;
    std::uint64_t m_loadRequest = 0; // numbers the folders chosen; the newest one counts
    int m_loadsRunning = 0;
    PreviewPlayer* m_player; // child
    QTimer m_pending;
    RecordingEdits m_edits;
    std::vector<RecordingEdits> m_undo;
    std::vector<RecordingEdits> m_redo;
    std::vector<double> m_presses;
    QTimer m_editsSave;
    bool m_editsDirty = false;
    bool m_editsSaveFailed = false;
    QThreadPool m_workers; // last: waited for first
};

} // namespace zin
