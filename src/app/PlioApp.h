#pragma once

#include "app/GlobalHotKey.h"
#include "app/PlioAppServices.h"
#include "capture/RecordingTarget.h"
#include "capture/WindowChoice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

class QDialog;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace zin {

class UserDefaults;

// The application controller: owns the tray status item, the global hot key and the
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

    // Creates the status item, registers Control-Option-R, wires the recorder's error
    // callback, starts the update check and arranges terminate() for the end of the
    // application's event loop.
    void launch();

    // At the end of the process: when a recording runs, stops it on a thread of its own
    // and waits at most `limit` for it. True when nothing was left running (no
    // recording, or its stop ended in time); false when the stop still runs, in which
    // case the caller must not destroy the recorder.
    bool terminate(std::chrono::milliseconds limit = std::chrono::seconds(3));
    // True when the terminate() run at the end of the event loop left a stop running.
    bool stopStillRunning() const { return m_stopPending; }

    // The status item was clicked (left or right button).
    void clicked();
    void hotKeyPressed();
    void startDisplayAction();
    void startWindowAction();
    void refreshButton();
    void beginCountdown(TargetResolver resolve);
    void cancelCountdown();
    void stopRecording();
    void recordingFailed(std::exception_ptr error);
    void showPermissionAlert();
    void showMicrophoneAlert();

    // The "recordSystemAudio" choice: true unless false is stored.
    static bool recordSystemAudio(const UserDefaults& defaults);

    // The status menu, built afresh from the current choices.
    std::unique_ptr<QMenu> buildMenu();
    // Pops a freshly built menu at the status item (or at the pointer).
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
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    QDialog* pickerPanel() const { return m_pickerPanel.get(); }

    // The recording title for an elapsed time: "● m:ss", minutes not wrapped into hours.
    static QString elapsedTitle(std::chrono::seconds elapsed);

signals:
    // A status menu was built and is about to pop up.
    void menuShown(QMenu* menu);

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
    };

    QCoro::Task<> runCountdown(std::shared_ptr<CountdownToken> token, TargetResolver resolve);
    QCoro::Task<> runStop(bool openEditor);
    QCoro::Task<> runWindowListing();
    QCoro::Task<> runMicrophoneRequest();
    QCoro::Task<> runOpen(std::filesystem::path folder);
    void showPicker(std::vector<WindowChoice> choices);
    TargetResolver displayResolver();
    static TargetResolver windowResolver(const WindowChoice& choice);
    // The alert of a failure that is not the running recording's own (listing windows,
    // loading a recording): shown without touching the state machine.
    void showFailureAlert(std::exception_ptr error);
    void stopTicker();
    bool isIdle() const { return std::holds_alternative<Idle>(m_state); }

    PlioAppServices m_services;
    UserDefaults& m_defaults;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    State m_state = Idle{};
    std::unique_ptr<QTimer> m_ticker;
    std::shared_ptr<CountdownToken> m_countdownTask;
    std::unique_ptr<QDialog> m_pickerPanel;
    std::unique_ptr<QMenu> m_menu;
    bool m_starting = false;
    bool m_stopPending = false;
    QString m_title;
    // Held around every recorder call, so a stop never overlaps a start (also the stop
    // at termination, which runs on a thread of its own).
    std::shared_ptr<std::mutex> m_recorderLock = std::make_shared<std::mutex>();
};

} // namespace zin
