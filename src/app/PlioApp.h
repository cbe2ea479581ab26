// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/GlobalHotKey.h"
#include "app/PlioAppServices.h"
#include "app/RecorderGuard.h"
#include "app/StatusSurface.h"
#include "capture/RecordingTarget.h"
#include "capture/WindowChoice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

class QDialog;
class QWidget;
class QMenu;
class QSize;
class QSystemTrayIcon;
class QTimer;

namespace zin {

class ControlWindow;
class UserDefaults;

// The application controller: owns the tray status item (or, on a desktop without a
// tray, the control window standing in for it), the global hot key and the
// window-picker panel, and runs the recording state machine (idle, a three-step
// countdown, recording, back to idle). Every way of starting or stopping a recording
// goes through it, and every recording failure ends in recordingFailed().
//
// Threads: a main-thread object; every method is called there. Its asynchronous work
// (countdown, start, stop, window listing, loading, the microphone request) runs as
// coroutines on the main thread that await the blocking services on worker threads.
class PlioApp : public QObject {
    Q_OBJECT

public:
    enum class Phase { idle, countdown, recording };

    // Resolves the capture target once the countdown has ended; runs on the main
    // thread and may fail (throws).
    using TargetResolver = std::function<QCoro::Task<RecordingTarget>()>;

    // `defaults` holds "recordSystemAudio" and "recordMic" and must outlive the
    // controller. Nothing is shown before launch().
    PlioApp(PlioAppServices services, UserDefaults& defaults, QObject* parent = nullptr);
    ~PlioApp() override;

    // Creates the status item (the control window where the desktop has no tray, shown
    // at once), registers Control-Option-R, wires the recorder's error
    // callback, starts the update check and arranges terminate() for the end of the
    // application's event loop.
    void launch();

    // At the end of the process: waits for a recorder start or stop still under way on
    // a worker thread, then stops a recording that runs, all on a thread of its own and
    // for at most `limit` in total. True when nothing was left running; false when a
    // recorder call still runs, in which case the caller must not destroy the recorder.
    // Afterwards the controller starts nothing and opens no editor.
    bool terminate(std::chrono::milliseconds limit = std::chrono::seconds(3));
    // True when the terminate() run at the end of the event loop left a stop running.
    bool stopStillRunning() const { return m_stopPending; }

    // The status item was clicked (left or right button).
    void clicked();
    void hotKeyPressed();
    // Another launch asked this copy to come forward: pops the status menu, or brings
    // the control window forward where it stands in for the tray.
    void activate();
    void startDisplayAction();
    void startWindowAction();
    void refreshButton();
    void beginCountdown(TargetResolver resolve);
    void cancelCountdown();
    void stopRecording();
    void recordingFailed(std::exception_ptr error);
    // The first time only: what recording on this desktop cannot see (presses, the
    // pointer), and how to allow it.
    // Whether a recording may start: with screen-capture permission (asked for and
    // explained otherwise), after the desktop's pointer limits were explained once.
    bool mayCapture();
    void explainPointerLimits();
    void showPermissionAlert();
    void showMicrophoneAlert();

    // The "recordSystemAudio" choice: the stored object when it is a Bool, otherwise
    // true (absent, or a value of any other type).
    static bool recordSystemAudio(const UserDefaults& defaults);

    // The status menu, built afresh from the current choices.
    std::unique_ptr<QMenu> buildMenu();
    // Pops a freshly built menu at the status item, below the control window's menu
    // button, or at the pointer.
    void showMenu();
    void toggleSystemAudio();
    void toggleMic();
    void openLatest();
    void openOther();
    void revealFolder();
    void toggleLogin();
    // `language` is the raw value of an AppLanguage case; anything else is ignored.
    void setLanguage(const QVariant& language);
    void about();
    // Loads `folder` and opens the editor on it; a failure shows the failure alert.
    void open(const std::filesystem::path& folder);

    // What the status item shows and the state behind it.
    Phase phase() const;
    int countdownValue() const; // 0 unless counting down
    bool isStarting() const { return m_starting; }
    bool isTicking() const;
    QString buttonTitle() const { return m_title; }
    // None where the desktop has no tray.
    QSystemTrayIcon* statusItem() const;
    // None where the desktop has a tray.
    ControlWindow* controlWindow() const;
    // The pixel size the status item's picture is drawn at: the tray's slot once it is
    // known, else TrayIndicator::fallbackSize.
    QSize indicatorSize() const;
    QDialog* pickerPanel() const { return m_pickerPanel.get(); }

    // The recording title for an elapsed time: "● m:ss", minutes not wrapped into hours.
    static QString elapsedTitle(std::chrono::seconds elapsed);

signals:
    // A status menu was built and is about to pop up.
    void menuShown(QMenu* menu);
    // The status item's title changed (each countdown step, each new elapsed second,
    // back to empty when idle).
    void titleChanged(const QString& title);

private:
    struct Idle {};
    struct Countdown {
        int value = 3;
    };
    struct Recording {
        std::chrono::system_clock::time_point start;
    };
    using State = std::variant<Idle, Countdown, Recording>;
    // Cancellation of one countdown task, checked after each of its sleeps.
    struct CountdownToken {
        bool cancelled = false;
        // What the desktop's dialog settled before this countdown (prepareRecorder),
        // 0 for none; let go of when the countdown ends without a recording.
        std::uint64_t prepared = 0;
    };

    QCoro::Task<> runCountdown(std::shared_ptr<CountdownToken> token, TargetResolver resolve);
    QCoro::Task<> runStop(bool openEditor);
    QCoro::Task<> runWindowListing();
    QCoro::Task<> runMicrophoneRequest();
    QCoro::Task<> runOpen(std::filesystem::path folder);
    // At launch: recovers cut-off recordings and, when there were any, says so once.
    QCoro::Task<> runRecovery();
    void showPicker(std::vector<WindowChoice> choices);
    TargetResolver displayResolver();
    static TargetResolver windowResolver(const WindowChoice& choice);
    // The alert of a failure that is not the running recording's own (listing windows,
    // loading a recording): shown without touching the state machine.
    void showFailureAlert(std::exception_ptr error);
    // A permission alert whose first button opens `page` of the desktop's settings.
    void showSettingsAlert(std::string message, std::string informative, SettingsPage page);
    void stopTicker();
    // The desktop's tray now (the service's answer, else Qt's).
    bool trayAvailable() const;
    // The status item where there is a tray, else the control window, replacing the
    // other one.
    void showStatusItemOrWindow(bool tray);
    // Ends the countdown under way, letting go of a source its dialog settled.
    void abandonCountdown();
    QCoro::Task<> runDiscardPrepared(std::uint64_t ticket);
    // Where a display's recording shows every window (a portal's cast), ours leave the
    // screen for as long as it runs, and come back when it ends.
    void hideOwnWindows();
    void restoreOwnWindows();
    // The hot key's words in the menu and the control window: only where a key starts
    // a recording (ours, or the desktop's shortcut that runs the toggle command).
    void setHotKeyShown(bool shown);
    // The first launch with a tray: a notification says where the app is and how to start.
    void welcomeOnce();
    // After the first recording of this run made without sound because the sound server
    // did not answer: a notification says why it has no sound.
    void explainMissingSoundOnce();
    // Once: where no global key reaches the app, offers to add the desktop's own
    // shortcut, or says how to make one.
    QCoro::Task<> runShortcutOffer();
    // Aims the ticker at the moment the elapsed time reaches its next whole second.
    void scheduleTick(std::chrono::system_clock::duration elapsed);
    void showTitle();
    bool isIdle() const { return std::holds_alternative<Idle>(m_state); }
    bool ownWindowsHidden() const { return !m_hiddenWindows.empty(); }

    PlioAppServices m_services;
    UserDefaults& m_defaults;
    // The tray's item or the control window, whichever the desktop has room for.
    std::unique_ptr<StatusSurface> m_surface;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    State m_state = Idle{};
    std::unique_ptr<QTimer> m_ticker;
    std::unique_ptr<QTimer> m_trayWatch;
    std::shared_ptr<CountdownToken> m_countdownTask;
    std::unique_ptr<QDialog> m_pickerPanel;
    std::unique_ptr<QMenu> m_menu;
    bool m_starting = false;
    bool m_stopPending = false;
    bool m_terminated = false;
    bool m_hotKeyShown = false;
    // The running recording was started without its sound tracks (no sound server).
    bool m_recordingWithoutSound = false;
    bool m_missingSoundExplained = false;
    std::vector<QPointer<QWidget>> m_hiddenWindows;
    std::uint64_t m_prepareSerial = 0;
    QString m_title;
    // What the worker threads share about the recorder (RecorderGuard.h).
    std::shared_ptr<RecorderGuard> m_recorder = std::make_shared<RecorderGuard>();
    // The recording the recorder's errors are reported for: its serial from the moment
    // its start is called until it is stopped or its first error is taken; 0 when
    // none. The error callback reads the atomic copy on the recorder's thread, so an
    // error carries the recording it belongs to even while it waits for the main thread.
    std::uint64_t m_recordingSerial = 0;
    std::uint64_t m_liveRecording = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> m_errorTag =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    void setLiveRecording(std::uint64_t serial);
    void recorderError(std::uint64_t serial, std::exception_ptr error);
};

} // namespace zin
