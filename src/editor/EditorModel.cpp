// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorModel.h"

#include "base/UserDefaults.h"
#include "camera/CameraPlanner.h"
#include "camera/QuayLayout.h"
#include "desktop/FileReveal.h"
#include "desktop/Notify.h"
#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"
#include "recording/PlioFolders.h"
#include "recording/RecordingRecovery.h"
#include "render/PlioExport.h"
#include "render/PlioRenderer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace zin {

namespace {

// The user's Movies folder, when the desktop names one.
std::optional<std::filesystem::path> moviesFolder() {
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (movies.isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(movies.toStdString());
}

std::string describe(std::exception_ptr error, std::string_view fallbackKey) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        // An exception without a text would give an empty alert.
        const std::string text = userMessage(e);
        if (!text.empty()) {
            return text;
        }
    } catch (...) {
    }
    return L(fallbackKey);
}

// Output scale of the preview: the export's frame with its longer side brought down to
// EditorModel::previewLongSide (never up).
double previewScale(const PlioRecording& recording, const ExportSettings& settings) {
    const Canvas canvas = QuayLayout::canvas(settings.format, recording.size);
    const double longSide = std::max(canvas.size.width, canvas.size.height);
    if (!(longSide > EditorModel::previewLongSide)) {
        return 1;
    }
    return EditorModel::previewLongSide / longSide;
}

} // namespace

EditorModel::EditorModel(EditorServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_defaults(m_services.defaults != nullptr ? *m_services.defaults : UserDefaults::standard())
    , m_player(new PreviewPlayer(this)) {
    if (!m_services.panels) {
        m_services.panels = std::make_shared<FileDialogPanels>();
    }
    if (!m_services.reveal) {
        m_services.reveal = [](const std::filesystem::path& file, FileReveal::Outcome outcome) {
            FileReveal::showInFileManager(file, std::move(outcome));
        };
    }
    if (!m_services.loadRecording) {
        // A folder whose recording was cut off is finished first, so it opens too.
        m_services.loadRecording = [](const std::filesystem::path& folder) {
            return RecordingRecovery::loadRecovering(folder);
        };
    }
    if (!m_services.notify) {
        m_services.notify = [](const std::string& title, const std::string& body, bool sound) {
            Notify::send(title, body, sound);
        };
    }
    if (!m_services.quit) {
        m_services.quit = [] {
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        };
    }
    m_pending.setSingleShot(true);
    // A coarse timer may fire a little early; the delay is a promise to the slider.
    m_pending.setTimerType(Qt::PreciseTimer);
    m_pending.setInterval(previewDelayMs);
    // The timer is a member: once the model is gone it cannot fire.
    connect(&m_pending, &QTimer::timeout, this, &EditorModel::rebuildPreview);
    m_editsSave.setSingleShot(true);
    m_editsSave.setInterval(editsSaveDelayMs);
    connect(&m_editsSave, &QTimer::timeout, this, &EditorModel::saveEditsNow);
    m_workers.setMaxThreadCount(2);
    loadSettings();
}

EditorModel::~EditorModel() {
    m_pending.stop();
    saveEditsNow();
    // Queued results of the workers are discarded with this object.
    m_workers.waitForDone();
}

void EditorModel::loadSettings() {
    m_settings = storedExportSettings(m_defaults);
}

void EditorModel::save() {
    storeExportSettings(m_defaults, m_settings);
}

void EditorModel::setSettings(const ExportSettings& settings) {
    m_settings = settings;
    emit settingsChanged();
    save();
    schedulePreview();
}

void EditorModel::setMessage(std::optional<std::string> message) {
    m_message = std::move(message);
    emit messageChanged();
}

void EditorModel::schedulePreview() {
    // start() on an active single-shot timer cancels the pending run and starts anew.
    m_pending.start();
}

void EditorModel::rebuildPreview() {
    rebuildPreviewAt(m_player->currentTime());
}

void EditorModel::rebuildPreviewAt(double time) {
    if (!m_recording) {
        return;
    }

    std::shared_ptr<const PreviewItem> item;
    // A movie that could not be opened, or is gone since, gets no item: the preview stays
    // blank and there is nothing to play or seek. (One spoilt in place later leaves the
    // player's picture blank and stops its playing.)
    try {
        std::error_code missing;
        if (!m_movieOpens || !std::filesystem::is_regular_file(m_recording->videoURL, missing)) {
            throw std::runtime_error("the movie does not open");
        }
        auto renderer =
            std::make_shared<const PlioRenderer>(m_recording->size, m_recording->track, m_settings,
                                                 m_edits, previewScale(*m_recording, m_settings));
        PreviewItem next;
        next.videoURL = m_recording->videoURL;
        const Trim kept = keptPart();
        next.start = kept.start;
        next.duration = kept.end;
        next.composition = std::make_shared<const PlioExport::Composition>(
            PlioExport::makeComposition(std::move(renderer)));
        if (!m_recording->audioTracks.empty()) {
            const std::vector<std::int32_t> audible = audioTrackIDs(*m_recording, m_settings);
            std::vector<PreviewAudioMixInput> mix;
            for (const PlioRecording::AudioTrack& track : m_recording->audioTracks) {
                const bool on =
                    std::find(audible.begin(), audible.end(), track.id) != audible.end();
                mix.push_back({.trackID = track.id, .volume = on ? 1.0 : 0.0});
            }
            next.audioMix = std::move(mix);
        }
        item = std::make_shared<const PreviewItem>(std::move(next));
    } catch (const std::exception&) {
        // The preview reports nothing: a movie that cannot be opened shows a blank preview.
    }
    // One step: the new item starts where the old one was, with the same rate, so the
    // decoding thread and the sound restart once, at that time.
    m_player->replaceCurrentItem(std::move(item), std::isfinite(time) ? time : 0);
}

void EditorModel::load(PlioRecording recording) {
    m_player->pause();
    saveEditsNow(); // the edits of the recording being left
    m_recording = std::move(recording);
    // Once, here, rather than on every change of the settings: the open is the check,
    // nothing is read from it.
    try {
        (void)MediaAsset(m_recording->videoURL);
        m_movieOpens = true;
    } catch (const std::exception&) {
        m_movieOpens = false;
    }
    m_presses = m_recording->track.clickTimes();
    LoadedEdits loaded = loadRecordingEdits(m_recording->folder, editLimits(m_recording->duration));
    m_edits = std::move(loaded.edits);
    m_editsSaveFailed = false;
    m_undo.clear();
    m_redo.clear();
    emit recordingChanged();
    emit editsChanged();
    // A new recording starts from its beginning (its kept part's), not at the last
    // one's playhead.
    rebuildPreviewAt(keptPart().start);
    // Said once, now: what a cut-off recording lost, and that it opens unedited.
    std::string said = m_recording->notice;
    if (!loaded.problem.empty()) {
        said += (said.empty() ? "" : " ") + loaded.problem;
    }
    if (!said.empty()) {
        setMessage(said);
    }
}

Trim EditorModel::keptPart() const {
    if (!m_recording) {
        return {};
    }
    const double duration = std::isfinite(m_recording->duration) ? m_recording->duration : 0;
    return m_edits.trim ? *m_edits.trim : Trim{0, std::max(0.0, duration)};
}

std::vector<ZoomEdit> EditorModel::zoomIntervals() const {
    if (m_edits.zooms) {
        return *m_edits.zooms;
    }
    std::vector<ZoomEdit> automatic;
    if (!m_recording) {
        return automatic;
    }
    for (const ZoomInterval& interval :
         CameraPlanner::zoomIntervals(m_presses, m_recording->duration)) {
        if (interval.end > interval.start) {
            automatic.push_back({interval.start, interval.end, std::nullopt});
        }
    }
    return automatic;
}

void EditorModel::setEdits(const RecordingEdits& edits, EditStep step) {
    if (!m_recording) {
        return;
    }
    RecordingEdits fitted = edits.fitted(editLimits(m_recording->duration));
    if (fitted == m_edits) {
        return;
    }
    if (step == EditStep::newStep || m_undo.empty()) {
        m_undo.push_back(m_edits);
    }
    m_redo.clear();
    applyEdits(std::move(fitted), step == EditStep::newStep);
}

void EditorModel::undo() {
    if (m_undo.empty()) {
        return;
    }
    m_redo.push_back(m_edits);
    RecordingEdits previous = std::move(m_undo.back());
    m_undo.pop_back();
    applyEdits(std::move(previous), true);
}

void EditorModel::redo() {
    if (m_redo.empty()) {
        return;
    }
    m_undo.push_back(m_edits);
    RecordingEdits next = std::move(m_redo.back());
    m_redo.pop_back();
    applyEdits(std::move(next), true);
}

void EditorModel::resetEdits() {
    setEdits(RecordingEdits{});
}

void EditorModel::applyEdits(RecordingEdits edits, bool showNow) {
    m_edits = std::move(edits);
    m_editsDirty = true;
    m_editsSave.start();
    emit editsChanged();
    if (showNow) {
        // A click, a key, an undo: the preview follows at once. The moves of a drag
        // wait for the rebuild delay, as the settings' do.
        m_pending.stop();
        rebuildPreview();
    } else {
        schedulePreview();
    }
}

void EditorModel::saveEditsNow() {
    m_editsSave.stop();
    if (!m_editsDirty || !m_recording) {
        return;
    }
    m_editsDirty = false;
    try {
        m_edits.write(m_recording->folder);
        m_editsSaveFailed = false;
    } catch (const std::exception& e) {
        // Said once for a recording whose folder takes no file (read-only, full), not at
        // every later change; the edits stay in the editor and the export uses them.
        if (!m_editsSaveFailed) {
            m_editsSaveFailed = true;
            setMessage(L("Không lưu được các chỉnh sửa: %@", userMessage(e)));
        }
    }
}

void EditorModel::quitApplication() {
    m_services.quit();
}

void EditorModel::chooseRecording() {
    // The panel starts where the recordings are, made if need be so that it can.
    const std::filesystem::path root = PlioFolders::root();
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    const std::optional<std::filesystem::path> folder = m_services.panels->chooseFolder(
        root, L("Chọn thư mục bản quay (có video.mov và track.json)."));
    if (!folder) {
        return;
    }
    // Two loads may run at once on the workers and end in either order: each carries its
    // number, and only the newest request's result is applied.
    const std::uint64_t request = ++m_loadRequest;
    ++m_loadsRunning;
    m_workers.start([this, folder = *folder, request, loader = m_services.loadRecording] {
        std::optional<PlioRecording> loaded;
        std::exception_ptr error;
        try {
            loaded = loader(folder);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, loaded = std::move(loaded), error, request]() mutable {
                --m_loadsRunning;
                if (request != m_loadRequest) {
                    return; // a folder chosen later replaces this one
                }
                if (loaded) {
                    load(std::move(*loaded));
                } else {
                    setMessage(describe(error, "Không thấy video.mov trong thư mục này."));
                }
            },
            Qt::QueuedConnection);
    });
}

void EditorModel::exportMovie() {
    if (!m_recording || m_exporting) {
        return;
    }
    const std::string proposedName = "ZinPlio " + PlioFolders::stamp() + ".mp4";
    const std::optional<std::filesystem::path> destination =
        m_services.panels->chooseMovieDestination(moviesFolder(), proposedName);
    if (!destination) {
        return;
    }
    m_player->pause();
    setExporting(true);
    setProgress(0);

    // The export works on copies: later changes reach only the preview.
    m_workers.start([this, recording = *m_recording, settings = m_settings, edits = m_edits,
                     destination = *destination]() mutable {
        std::optional<std::string> failure;
        try {
            PlioExport::exportMovie(
                std::move(recording), settings, edits, destination, [this](double fraction) {
                    QMetaObject::invokeMethod(
                        this, [this, fraction] { setProgress(fraction); }, Qt::QueuedConnection);
                });
        } catch (...) {
            failure = describe(std::current_exception(), "Xuất video không thành công.");
        }
        QMetaObject::invokeMethod(
            this, [this, destination, failure] { finishExport(destination, failure); },
            Qt::QueuedConnection);
    });
}

void EditorModel::finishExport(const std::filesystem::path& destination,
                               const std::optional<std::string>& failure) {
    setExporting(false);
    if (failure) {
        setMessage(*failure);
        return;
    }
    // The answer may come after the model is gone.
    m_services.reveal(destination, [model = QPointer<EditorModel>(this), destination](bool shown) {
        if (model && !shown) {
            model->setMessage(L("Không mở được trình quản lý tệp. Video đã được lưu tại “%@”.",
                                destination.string()));
        }
    });
    m_services.notify(L("Đã xuất video"), destination.filename().string(), false);
}

void EditorModel::setExporting(bool exporting) {
    m_exporting = exporting;
    emit exportingChanged();
}

void EditorModel::setProgress(double progress) {
    m_progress = progress;
    emit progressChanged();
}

} // namespace zin
