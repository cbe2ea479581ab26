// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PlioApp.h"

#include "app/ControlWindow.h"
#include "app/StatusMenu.h"
#include "app/TrayIndicator.h"
#include "app/TrayStatusItem.h"
#include "base/StringConversion.h"
#include "base/UserDefaults.h"
#include "capture/MicrophoneAccessError.h"
#include "capture/source/CaptureError.h"
#include "i18n/AppLanguage.h"
#include "i18n/L.h"
#include "i18n/Lang.h"
#include "recording/PlioError.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFuture>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zin {

namespace {

// The two sound switches in the settings. They are read when the menu is built and again after the
// countdown, so a change made while it counts still applies to that recording.
constexpr const char* systemAudioKey = "recordSystemAudio";
constexpr const char* micKey = "recordMic";

// Runs a blocking call on a worker thread and resumes the awaiting coroutine on the
// main thread with its result, or rethrows its exception there. The exception travels
// as a value: QFuture would wrap anything that is not a QException.
template <typename F>
requires(!std::is_void_v<std::invoke_result_t<F&>>)
    QCoro::Task<std::invoke_result_t<F&>> offMainThread(F work) {
    using R = std::invoke_result_t<F&>;
    // Holds either the result or the exception. The optional lets R do without a default
    // constructor.
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    // The callable is moved into the task, so everything it captured lives at least until the call
    // has ended, even if the object that asked for it is gone by then.
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    // Without an error the value is certainly set, because emplace() is the last step of the try
    // block on the worker.
    co_return std::move(*outcome.value);
}

// The void counterpart: there is no result to carry, so the exception pointer is the whole outcome
// and null means success.
template <typename F>
requires std::is_void_v<std::invoke_result_t<F&>> QCoro::Task<> offMainThread(F work) {
    QFuture<std::exception_ptr> future =
        QtConcurrent::run([work = std::move(work)]() mutable -> std::exception_ptr {
            try {
                work();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
    const std::exception_ptr error = co_await future;
    if (error) {
        std::rethrow_exception(error);
    }
}

// Wraps a target that is already known, so that it can be awaited in the same way as one that has
// to be looked up on a worker.
QCoro::Task<RecordingTarget> readyTarget(RecordingTarget target) {
    co_return target;
}

// The function is taken by value because the coroutine frame has to own it: a reference could
// dangle once the coroutine has suspended.
QCoro::Task<RecordingTarget> targetOffMainThread(std::function<RecordingTarget()> resolve) {
    auto task = offMainThread(std::move(resolve));
    co_return co_await task;
}

// An exception pointer can be examined only by rethrowing it, so `error` must not be null.
// Anything that is not a std::exception gives an empty text.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userMessage(e);
    } catch (...) {
        return {};
    }
}

// Whether `error` is a CaptureError of `code`.
bool isCaptureError(const std::exception_ptr& error, CaptureErrorCode code) {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& e) {
        return e.code() == code;
    } catch (...) {
        return false;
    }
}

// Decided by the exception's type alone, whatever its contents.
bool isMicrophoneRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MicrophoneAccessError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Only takes over the services. Nothing is shown, registered or started until launch().
PlioApp::PlioApp(PlioAppServices services, UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_defaults(defaults) {}

PlioApp::~PlioApp() = default;

void PlioApp::launch() {
    showStatusItemOrWindow(trayAvailable());
    // A tray that appears later (a panel starting after a launch at login) or goes
    // away (a panel restarted) is followed.
    m_trayWatch = std::make_unique<QTimer>();
    connect(m_trayWatch.get(), &QTimer::timeout, this, [this] {
        const bool tray = trayAvailable();
        if (tray != (statusItem() != nullptr)) {
            showStatusItemOrWindow(tray);
        }
    });
    m_trayWatch->start(int(m_services.trayCheckInterval.count()));

    const bool globalKeys = m_services.captureAbilities && m_services.captureAbilities().globalKeys;
    if (m_services.registerHotKey && globalKeys) {
        QPointer<PlioApp> self(this);
        m_hotKey = m_services.registerHotKey(
            [self] {
                if (self) {
                    self->hotKeyPressed();
                }
            },
            [self] {
                // The desktop bound the key to nothing: as where no key reaches the app.
                if (self) {
                    self->setHotKeyShown(false);
                    self->runShortcutOffer();
                }
            });
    }
    setHotKeyShown(globalKeys);
    if (!globalKeys) {
        runShortcutOffer();
    }
    welcomeOnce();

    if (m_services.setRecorderOnError) {
        QPointer<PlioApp> self(this);
        m_services.setRecorderOnError([self, tag = m_errorTag](std::exception_ptr error) {
            // Any thread: note which recording the error belongs to now, then hand it to
            // the main thread. An error while no recording is live belongs to none.
            const std::uint64_t serial = tag->load();
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr || serial == 0) {
                return;
            }
            QMetaObject::invokeMethod(
                app,
                [self, serial, error] {
                    if (self) {
                        self->recorderError(serial, error);
                    }
                },
                Qt::QueuedConnection);
        });
    }

    if (m_services.startUpdates) {
        m_services.startUpdates();
    }
    if (m_services.recoverInterrupted) {
        runRecovery();
    }

    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_stopPending = !terminate(); });
}

bool PlioApp::trayAvailable() const {
    return m_services.trayAvailable ? m_services.trayAvailable()
                                    : QSystemTrayIcon::isSystemTrayAvailable();
}

void PlioApp::showStatusItemOrWindow(bool tray) {
    m_surface.reset();
    if (tray) {
        // No context menu: both buttons reach clicked(), which decides by state.
        auto item = std::make_unique<TrayStatusItem>([this] { clicked(); });
        TrayStatusItem* const shown = item.get();
        m_surface = std::move(item);
        refreshButton();
        shown->show();
        return;
    }
    // Nothing would show the application at all: a window stands in for the item.
    auto window =
        std::make_unique<ControlWindow>(ControlWindow::Actions{[this] { startDisplayAction(); },
                                                               [this] {
                                                                   if (!isIdle()) {
                                                                       clicked();
                                                                   }
                                                               },
                                                               [this] { showMenu(); }});
    ControlWindow* const shown = window.get();
    connect(&Lang::shared(), &Lang::choiceChanged, shown, [shown] { shown->retranslate(); });
    shown->setHotKeyShown(m_hotKeyShown);
    m_surface = std::move(window);
    refreshButton();
    if (ownWindowsHidden()) {
        // Off the recorded screen like our other windows; back when the recording ends.
        m_hiddenWindows.emplace_back(shown);
    } else {
        shown->bringForward();
    }
}

QSystemTrayIcon* PlioApp::statusItem() const {
    const auto* item = dynamic_cast<const TrayStatusItem*>(m_surface.get());
    return item != nullptr ? item->icon() : nullptr;
}

ControlWindow* PlioApp::controlWindow() const {
    return dynamic_cast<ControlWindow*>(m_surface.get());
}

// The serial is kept twice: `m_liveRecording` for decisions on the main thread, and the tag for
// the error handler that runs on any thread. Set both through here so that they agree; 0 means no
// live recording.
void PlioApp::setLiveRecording(std::uint64_t serial) {
    m_liveRecording = serial;
    m_errorTag->store(serial);
}

void PlioApp::recorderError(std::uint64_t serial, std::exception_ptr error) {
    // One failure can stop several streams (the sound server going away ends both sound
    // captures): only the first error of the live recording is shown. Errors of a
    // recording the user has already stopped must not end a countdown begun since.
    if (m_terminated || serial != m_liveRecording) {
        return;
    }
    if (isCaptureError(error, CaptureErrorCode::endedByDesktop) &&
        std::holds_alternative<Recording>(m_state)) {
        // The desktop's own "stop sharing": the user's way to stop while our windows are
        // off the screen. What was recorded is the recording.
        stopRecording();
        return;
    }
    setLiveRecording(0);
    recordingFailed(error);
}

bool PlioApp::terminate(std::chrono::milliseconds limit) {
    m_terminated = true;
    setLiveRecording(0);
    if (m_trayWatch) {
        m_trayWatch->stop();
    }
    if (m_countdownTask) {
        // A source the dialog settled goes with the process.
        m_countdownTask->cancelled = true;
        m_countdownTask.reset();
    }
    stopTicker();
    m_state = Idle{};
    refreshButton();
    {
        // Nothing under way and nothing running: no thread needed.
        std::unique_lock count(m_recorder->countLock);
        std::unique_lock probe(m_recorder->lock, std::try_to_lock);
        if (m_recorder->pending == 0 && probe.owns_lock() && !m_recorder->running) {
            return true;
        }
    }
    struct Completion {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };
    auto completion = std::make_shared<Completion>();
    // A thread of its own, not the worker pool: the pool may be busy, and the main
    // thread is blocked below, so nothing the stop waits for may need it.
    std::thread([stop = m_services.stopRecorder, recorder = m_recorder, completion] {
        try {
            // Waits for the calls still queued or running on a worker (nothing hands out
            // new ones now), then for the recorder itself.
            {
                std::unique_lock count(recorder->countLock);
                recorder->settled.wait(count, [&] { return recorder->pending == 0; });
            }
            std::lock_guard guard(recorder->lock);
            if (recorder->running) {
                recorder->running = false;
                (void)stop();
            }
        } catch (...) {
            // The process is ending; the folder keeps whatever was written.
        }
        {
            std::lock_guard guard(completion->mutex);
            completion->done = true;
        }
        completion->finished.notify_all();
    }).detach();
    std::unique_lock wait(completion->mutex);
    return completion->finished.wait_for(wait, limit, [&] { return completion->done; });
}

// The same click means cancel, stop or open the menu, depending on the state at that moment.
void PlioApp::clicked() {
    if (std::holds_alternative<Countdown>(m_state)) {
        cancelCountdown();
    } else if (std::holds_alternative<Recording>(m_state)) {
        stopRecording();
    } else {
        showMenu();
    }
}

void PlioApp::activate() {
    if (std::holds_alternative<Recording>(m_state) && ownWindowsHidden()) {
        // Launched again while our windows are off the screen for the recording: the
        // launcher's icon is the way back, and it stops the recording.
        stopRecording();
        return;
    }
    if (ControlWindow* window = controlWindow()) {
        window->bringForward();
    } else {
        showMenu();
    }
}

// Cancels and stops like clicked(), but when idle it goes straight to a display recording instead
// of opening the menu.
void PlioApp::hotKeyPressed() {
    if (std::holds_alternative<Countdown>(m_state)) {
        cancelCountdown();
    } else if (std::holds_alternative<Recording>(m_state)) {
        stopRecording();
    } else if (!m_starting) {
        startDisplayAction();
    }
}

void PlioApp::startDisplayAction() {
    if (!isIdle() || m_starting) {
        return;
    }
    if (!mayCapture()) {
        return;
    }
    beginCountdown(displayResolver());
}

bool PlioApp::mayCapture() {
    if (!m_services.capturePreflight()) {
        m_services.captureRequest();
        showPermissionAlert();
        return false;
    }
    explainPointerLimits();
    return true;
}

void PlioApp::explainPointerLimits() {
    // Said once, before the first recording on a desktop that shows less than X11 does.
    static constexpr const char* kShownKey = "PointerLimitsExplained";
    if (!m_services.captureAbilities || m_defaults.boolForKey(kShownKey)) {
        return;
    }
    const CaptureAbilities abilities = m_services.captureAbilities();
    std::string informative;
    // A missing pointer takes precedence over missing clicks, so at most one of the two notices is
    // shown.
    if (abilities.pointer == CaptureAbilities::Pointer::none) {
        informative = L("Màn hình nền này không cho biết con trỏ ở đâu: con trỏ được quay "
                        "sẵn trong hình, trình chỉnh sửa không vẽ con trỏ riêng và không tự "
                        "phóng to theo cú nhấp.");
    } else if (!abilities.globalButtons) {
        informative = L("Trên màn hình nền này ZinPlio không thấy cú nhấp chuột, nên clip không "
                        "tự phóng to theo cú nhấp (con trỏ vẫn được vẽ). Để bật: thêm tài khoản "
                        "của bạn vào nhóm “input” (sudo usermod -aG input $USER), rồi đăng nhập "
                        "lại.");
    } else {
        // Returns before the key is stored: a desktop without these limits does not use up the
        // notice, which can still appear later on a more limited one.
        return;
    }
    // Stored before the alert opens, so another start made while it is showing would not bring it
    // up again.
    m_defaults.setBool(kShownKey, true);
    m_services.runAlert({L("Giới hạn khi quay trên màn hình nền này"), informative, {}});
}

void PlioApp::startWindowAction() {
    if (!isIdle() || m_starting) {
        return;
    }
    if (!mayCapture()) {
        return;
    }
    if (!m_services.captureAbilities().listsWindows) {
        // Nothing to offer in our picker: the system's chooser asks when the capture
        // starts, after the countdown.
        beginCountdown([] {
            return readyTarget(RecordingTarget{ScreenRecorder::SystemPickedWindow{}, {}});
        });
        return;
    }
    runWindowListing();
}

// Captures a copy of the service instead of `this`, so the resolver stays usable whatever happens
// to this object during the countdown.
PlioApp::TargetResolver PlioApp::displayResolver() {
    return [resolve = m_services.displayTarget] { return targetOffMainThread(resolve); };
}

// Copies the picked window into the resolver, since `choice` belongs to the picker and need not
// last through the countdown.
PlioApp::TargetResolver PlioApp::windowResolver(const WindowChoice& choice) {
    return [target = RecordingTarget{choice.window, {}}] { return readyTarget(target); };
}

// Runs at once up to its first suspension and nobody awaits it, so a failure has to be reported
// here. `self` is taken before the first suspension and tested after it, because the object may
// have been destroyed while the worker was busy.
QCoro::Task<> PlioApp::runWindowListing() {
    QPointer<PlioApp> self(this);
    std::vector<WindowChoice> choices;
    std::exception_ptr failure;
    try {
        auto task = offMainThread(m_services.listWindows);
        choices = co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        if (isIdle() && !m_starting) {
            recordingFailed(failure);
        } else {
            // A recording began while the list was made: its state is not ours to end.
            showFailureAlert(failure);
        }
        co_return;
    }
    showPicker(std::move(choices));
}

void PlioApp::showPicker(std::vector<WindowChoice> choices) {
    // At most one picker exists. The previous one, perhaps already closed, is destroyed before a
    // new one is built.
    if (m_pickerPanel) {
        m_pickerPanel->close();
        m_pickerPanel.reset();
    }
    auto panel =
        std::make_unique<QDialog>(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint |
                                               Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel->setWindowTitle(QStringLiteral("ZinPlio"));
    panel->resize(420, 380);

    // The callbacks hold guarded pointers because the panel can be replaced, or this object
    // destroyed, before they are called.
    QPointer<QDialog> weakPanel(panel.get());
    QPointer<PlioApp> self(this);
    auto onPick = [weakPanel, self](const WindowChoice& choice) {
        // The panel closes first, even when the pick is then ignored because the hot key has
        // started a recording in the meantime.
        if (weakPanel) {
            weakPanel->close();
        }
        if (!self || !self->isIdle() || self->m_starting) {
            return;
        }
        self->beginCountdown(windowResolver(choice));
    };
    auto onCancel = [weakPanel] {
        if (weakPanel) {
            weakPanel->close();
        }
    };
    auto* layout = new QVBoxLayout(panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_services.makePicker) {
        std::unique_ptr<QWidget> content =
            m_services.makePicker(std::move(choices), std::move(onPick), std::move(onCancel));
        if (content) {
            layout->addWidget(content.release()); // the panel owns it from here
        }
    }

    // screenAt() gives null when the pointer lies on no screen; the primary screen is used then.
    // Without that either, the panel stays where the window system puts it.
    if (const QScreen* screen = QGuiApplication::screenAt(QCursor::pos())
                                    ? QGuiApplication::screenAt(QCursor::pos())
                                    : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the panel in the free area. For an area of 1920 by 1040 at the origin the centre
        // is (959, 519), and a panel of 420 by 380 goes to (749, 329).
        panel->move(area.center() - QPoint(panel->width() / 2, panel->height() / 2));
    }
    // Closing only hides the panel; the object stays here until the next picker or the end of the
    // application object. A callback can therefore close it from inside its own content.
    m_pickerPanel = std::move(panel);
    m_pickerPanel->show();
    m_pickerPanel->raise();
    m_pickerPanel->activateWindow();
}

void PlioApp::beginCountdown(TargetResolver resolve) {
    abandonCountdown();
    m_countdownTask = std::make_shared<CountdownToken>();
    runCountdown(m_countdownTask, std::move(resolve));
}

void PlioApp::abandonCountdown() {
    if (!m_countdownTask) {
        return;
    }
    m_countdownTask->cancelled = true;
    if (m_countdownTask->prepared != 0) {
        runDiscardPrepared(m_countdownTask->prepared);
    }
    m_countdownTask.reset();
}

QCoro::Task<> PlioApp::runDiscardPrepared(std::uint64_t ticket) {
    if (!m_services.discardPreparedRecorder) {
        co_return;
    }
    // Only the source of that countdown: a later start may have prepared its own by the
    // time this runs.
    auto work = [discard = m_services.discardPreparedRecorder, call = RecorderCall(m_recorder),
                 ticket] {
        std::lock_guard guard(call.guard().lock);
        if (call.guard().prepared == ticket) {
            call.guard().prepared = 0;
            discard();
        }
    };
    try {
        auto discarding = offMainThread(std::move(work));
        co_await discarding;
    } catch (...) {
        // The source goes with the next start or the process.
    }
}

QCoro::Task<> PlioApp::runCountdown(std::shared_ptr<CountdownToken> token, TargetResolver resolve) {
    QPointer<PlioApp> self(this);
    const CaptureAbilities abilities =
        m_services.captureAbilities ? m_services.captureAbilities() : CaptureAbilities{};
    std::optional<RecordingTarget> chosen;
    if (abilities.desktopPicksSource && m_services.prepareRecorder) {
        // The desktop's dialog comes first: a countdown finishing behind it would count
        // down to nothing, and the recording starts when the count says it does.
        m_starting = true;
        refreshButton();
        std::exception_ptr failure;
        try {
            auto resolving = resolve();
            RecordingTarget target = co_await resolving;
            if (!self || m_terminated) {
                co_return;
            }
            if (token->cancelled) {
                m_starting = false;
                co_return;
            }
            const std::uint64_t ticket = ++m_prepareSerial;
            auto work = [prepare = m_services.prepareRecorder, call = RecorderCall(m_recorder),
                         target, ticket] {
                std::lock_guard guard(call.guard().lock);
                prepare(target);
                call.guard().prepared = ticket;
            };
            auto preparing = offMainThread(std::move(work));
            co_await preparing;
            token->prepared = ticket;
            chosen = std::move(target);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || m_terminated) {
            co_return;
        }
        m_starting = false;
        if (token->cancelled) {
            // Replaced or failed meanwhile: what the dialog settled is not wanted.
            if (token->prepared != 0) {
                runDiscardPrepared(token->prepared);
            }
            co_return;
        }
        if (failure) {
            m_countdownTask.reset();
            if (isCaptureError(failure, CaptureErrorCode::chooserCancelled)) {
                // The user closed the desktop's own dialog: nothing to say.
                refreshButton();
            } else {
                recordingFailed(failure);
            }
            co_return;
        }
    }
    for (int n = 3; n >= 1; --n) {
        m_state = Countdown{n};
        refreshButton();
        auto sleep = QCoro::sleepFor(m_services.countdownStep);
        co_await sleep;
        // The canceller has already set the state: touch nothing.
        if (!self || token->cancelled) {
            co_return;
        }
    }
    // The source now belongs to the start below.
    token->prepared = 0;
    m_starting = true;
    std::exception_ptr failure;
    std::uint64_t serial = 0;
    std::filesystem::path folder;
    try {
        if (!chosen) {
            auto resolving = resolve();
            chosen = co_await resolving;
        }
        const RecordingTarget target = *chosen;
        if (!self || m_terminated) {
            co_return;
        }
        if (!abilities.leavesOutOwnWindows && std::holds_alternative<Display>(target.target)) {
            hideOwnWindows();
            if (ownWindowsHidden()) {
                // Let the compositor draw the screen without them before the first
                // picture is taken.
                auto settle = QCoro::sleepFor(std::chrono::milliseconds(300));
                co_await settle;
                if (!self || m_terminated) {
                    co_return;
                }
            }
        }
        folder = m_services.newFolder();
        const bool systemAudio = recordSystemAudio(m_defaults);
        const bool microphone = m_defaults.boolForKey(micKey);
        serial = ++m_recordingSerial;
        setLiveRecording(serial);
        // Without a sound server the picture is still recorded: the start leaves the
        // sound tracks out instead of failing, and the user learns why afterwards.
        auto work = [start = m_services.startRecorder, answers = m_services.soundServerAnswers,
                     call = RecorderCall(m_recorder), target, folder, systemAudio, microphone] {
            const bool sound = (systemAudio || microphone) && (!answers || answers());
            std::lock_guard guard(call.guard().lock);
            call.guard().prepared = 0;
            start(target, folder, systemAudio && sound, microphone && sound);
            call.guard().running = true;
            return (systemAudio || microphone) && !sound;
        };
        auto starting = offMainThread(std::move(work));
        const bool withoutSound = co_await starting;
        if (!self || m_terminated) {
            // Termination stops what this start began.
            co_return;
        }
        if (m_liveRecording != serial) {
            // Its capture already failed while starting and the failure was shown: end
            // it instead of showing a recording that no longer records.
            m_starting = false;
            runStop(false);
            co_return;
        }
        m_state = Recording{m_services.now()};
        m_recordingWithoutSound = withoutSound;
        refreshButton();
        m_ticker = std::make_unique<QTimer>();
        connect(m_ticker.get(), &QTimer::timeout, this, &PlioApp::refreshButton);
        scheduleTick({});
        m_starting = false;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_terminated) {
        co_return;
    }
    if (serial != 0 && m_liveRecording == serial) {
        setLiveRecording(0);
    }
    restoreOwnWindows();
    if (isCaptureError(failure, CaptureErrorCode::chooserCancelled)) {
        // The user closed the desktop's own dialog: nothing to say, nothing left behind.
        std::error_code ignored;
        if (!folder.empty() && std::filesystem::is_empty(folder, ignored)) {
            std::filesystem::remove(folder, ignored);
        }
        m_state = Idle{};
        refreshButton();
        m_starting = false;
        co_return;
    }
    // A folder created before the failure stays when it holds anything (the movie); an
    // empty one is nobody's recording.
    {
        std::error_code ignored;
        if (!folder.empty() && std::filesystem::is_empty(folder, ignored)) {
            std::filesystem::remove(folder, ignored);
        }
    }
    m_state = Idle{};
    refreshButton();
    recordingFailed(failure);
    m_starting = false;
}

void PlioApp::cancelCountdown() {
    abandonCountdown();
    m_state = Idle{};
    refreshButton();
}

void PlioApp::hideOwnWindows() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (!window->isVisible() || type == Qt::Popup || type == Qt::ToolTip) {
            continue;
        }
        m_hiddenWindows.emplace_back(window);
        window->hide();
    }
}

void PlioApp::restoreOwnWindows() {
    const std::vector<QPointer<QWidget>> hidden = std::move(m_hiddenWindows);
    m_hiddenWindows.clear();
    for (const QPointer<QWidget>& window : hidden) {
        if (!window) {
            continue;
        }
        if (window == controlWindow()) {
            controlWindow()->bringForward();
        } else {
            window->show();
        }
    }
}

void PlioApp::stopRecording() {
    if (!std::holds_alternative<Recording>(m_state)) {
        return;
    }
    stopTicker();
    m_state = Idle{};
    setLiveRecording(0);
    refreshButton();
    restoreOwnWindows();
    runStop(true);
}

QCoro::Task<> PlioApp::runStop(bool openEditor) {
    QPointer<PlioApp> self(this);
    const bool withoutSound = std::exchange(m_recordingWithoutSound, false);
    std::optional<PlioRecording> recording;
    std::exception_ptr failure;
    try {
        auto work = [stop = m_services.stopRecorder, call = RecorderCall(m_recorder)] {
            std::lock_guard guard(call.guard().lock);
            // Idle afterwards, also when it throws.
            call.guard().running = false;
            return stop();
        };
        auto stopping = offMainThread(std::move(work));
        recording = co_await stopping;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !openEditor || m_terminated) {
        co_return;
    }
    if (failure) {
        if (isIdle() && !m_starting) {
            recordingFailed(failure);
        } else {
            // The next recording is already on its way: this failure is not its own.
            showFailureAlert(failure);
        }
    } else {
        if (m_services.showEditor) {
            m_services.showEditor(recording);
        }
        if (withoutSound) {
            explainMissingSoundOnce();
        }
    }
}

void PlioApp::recordingFailed(std::exception_ptr error) {
    stopTicker();
    const bool wasRecording = std::holds_alternative<Recording>(m_state);
    // A countdown the failure interrupts ends here too; otherwise its next step would
    // bring the countdown back and start a recording after the failure was shown. A
    // start already under way is not interrupted.
    if (std::holds_alternative<Countdown>(m_state) && !m_starting) {
        abandonCountdown();
    }
    m_state = Idle{};
    refreshButton();
    restoreOwnWindows();
    // A capture that failed while running stays formally open in the recorder until it
    // is stopped: stop it in every case (also after a refusal), or the next start
    // would find it still running and the files would never be finished.
    if (wasRecording) {
        runStop(false);
    }
    if (isCaptureError(error, CaptureErrorCode::userDeclined)) {
        showPermissionAlert();
        return;
    }
    if (isMicrophoneRefusal(error)) {
        showMicrophoneAlert();
        return;
    }
    showFailureAlert(error);
}

// Does not touch the state, so it can also report a failure while another recording is under way.
void PlioApp::showFailureAlert(std::exception_ptr error) {
    m_services.runAlert({L("Không quay được"), describe(error), {}});
}

void PlioApp::showPermissionAlert() {
    showSettingsAlert(
        L("ZinPlio cần quyền Quay màn hình"),
        L("Mở Cài đặt hệ thống > Quyền riêng tư & Bảo mật > Quay màn hình, bật ZinPlio, rồi mở "
          "lại ZinPlio. Sau khi cập nhật app, macOS có thể hỏi lại quyền này."),
        SettingsPage::screenRecording);
}

void PlioApp::showMicrophoneAlert() {
    showSettingsAlert(L("ZinPlio cần quyền dùng micro"),
                      L("Mở Cài đặt hệ thống > Quyền riêng tư & Bảo mật > Micro và bật ZinPlio."),
                      SettingsPage::microphone);
}

// The answer is the index in the list of buttons: 0 opens the settings page, 1 puts it off.
void PlioApp::showSettingsAlert(std::string message, std::string informative, SettingsPage page) {
    const int choice = m_services.runAlert(
        {std::move(message), std::move(informative), {L("Mở Cài đặt"), L("Để sau")}});
    if (choice == 0 && m_services.openSettings) {
        m_services.openSettings(page);
    }
}

// The timer is dropped as well as stopped: scheduleTick() does nothing without one, so a later
// refresh cannot set it going again outside a recording.
void PlioApp::stopTicker() {
    if (m_ticker) {
        m_ticker->stop();
        m_ticker.reset();
    }
}

// Minutes are not split into hours and seconds have two digits: 65 gives "● 1:05" and 3725 gives
// "● 62:05". A negative time, possible when the clock is set back, shows as "● 0:00".
QString PlioApp::elapsedTitle(std::chrono::seconds elapsed) {
    const long long seconds = std::max<long long>(0, elapsed.count());
    return QString::fromUtf8("● %1:%2")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void PlioApp::scheduleTick(std::chrono::system_clock::duration elapsed) {
    if (!m_ticker) {
        return;
    }
    using namespace std::chrono;
    // Just past the next whole second, so the shown time never trails the real one by
    // a whole tick; a clock that jumps is caught by the next tick at the latest.
    const auto intoSecond = duration_cast<milliseconds>(elapsed) % 1000;
    // At 2300 ms the tick is 300 into its second, so it waits 700 + 5 = 705 ms. A clock set back
    // to -200 ms counts as 800 into the second and waits 205. At 999 ms the sum is 6, which the
    // clamp raises to 20.
    const auto wait = milliseconds(1000) - (intoSecond < 0ms ? intoSecond + 1000ms : intoSecond);
    m_ticker->start(int(std::clamp(wait + 5ms, 20ms, 1005ms).count()));
}

// Derives the title from the state, so call it after every change of `m_state`. It is also the
// ticker's slot: while recording, each run sets the delay for the next one.
void PlioApp::refreshButton() {
    const QString before = m_title;
    if (const auto* countdown = std::get_if<Countdown>(&m_state)) {
        m_title = QStringLiteral(" %1 ").arg(countdown->value);
    } else if (const auto* recording = std::get_if<Recording>(&m_state)) {
        const auto elapsed = m_services.now() - recording->start;
        m_title = elapsedTitle(std::chrono::duration_cast<std::chrono::seconds>(elapsed));
        scheduleTick(elapsed);
    } else {
        m_title.clear();
    }
    // Drawn each time, also with an unchanged title: the tray's slot may have changed.
    showTitle();
    // Listeners hear about real changes only, and after the new title is on display.
    if (m_title != before) {
        emit titleChanged(m_title);
    }
}

QSize PlioApp::indicatorSize() const {
    const auto* item = dynamic_cast<const TrayStatusItem*>(m_surface.get());
    return item != nullptr ? item->indicatorSize() : TrayIndicator::fallbackSize;
}

void PlioApp::showTitle() {
    if (!m_surface) {
        return;
    }
    m_surface->showState(
        m_title, std::holds_alternative<Countdown>(m_state)   ? StatusSurface::State::countdown
                 : std::holds_alternative<Recording>(m_state) ? StatusSurface::State::recording
                                                              : StatusSurface::State::idle);
}

// Follows the state alone, so it can still give countdown while the recorder is starting after the
// last step.
PlioApp::Phase PlioApp::phase() const {
    if (std::holds_alternative<Countdown>(m_state)) {
        return Phase::countdown;
    }
    if (std::holds_alternative<Recording>(m_state)) {
        return Phase::recording;
    }
    return Phase::idle;
}

// Gives 3, 2 or 1 during a countdown and 0 outside it.
int PlioApp::countdownValue() const {
    const auto* countdown = std::get_if<Countdown>(&m_state);
    return countdown ? countdown->value : 0;
}

bool PlioApp::isTicking() const {
    return m_ticker && m_ticker->isActive();
}

// A setting that was never stored counts as on; a stored false stays false. Read it through here
// so that the menu, the toggle and the recorder agree.
bool PlioApp::recordSystemAudio(const UserDefaults& defaults) {
    return defaults.storedBool(systemAudioKey).value_or(true);
}

// ---- status menu ----

std::unique_ptr<QMenu> PlioApp::buildMenu() {
    const StatusMenuState state{
        .hotKeyShown = m_hotKeyShown,
        .systemAudio = recordSystemAudio(m_defaults),
        .microphone = m_defaults.boolForKey(micKey),
        .latestAvailable = m_services.latestRecording && m_services.latestRecording().has_value(),
        .launchAtLogin = m_services.loginItemEnabled && m_services.loginItemEnabled(),
        .language = Lang::shared().choice(),
        .version = m_services.version ? m_services.version() : std::string(),
    };
    const StatusMenuActions actions{
        .recordScreen = [this] { startDisplayAction(); },
        .recordWindow = [this] { startWindowAction(); },
        .toggleSystemAudio = [this] { toggleSystemAudio(); },
        .toggleMicrophone = [this] { toggleMic(); },
        .openLatest = [this] { openLatest(); },
        .openOther = [this] { openOther(); },
        .revealFolder = [this] { revealFolder(); },
        .toggleLaunchAtLogin = [this] { toggleLogin(); },
        .setLanguage = [this](const QVariant& language) { setLanguage(language); },
        .about = [this] { about(); },
        .addUpdateItems = m_services.addUpdateItems,
    };
    return buildStatusMenu(state, actions, this);
}

void PlioApp::showMenu() {
    if (m_menu) {
        m_menu->close();
        // It may be the sender of the action running now: let the loop delete it.
        m_menu.release()->deleteLater();
    }
    m_menu = buildMenu();
    emit menuShown(m_menu.get());
    QPoint at = QCursor::pos();
    if (m_surface) {
        at = m_surface->menuAnchor().value_or(at);
    }
    m_menu->popup(at);
}

// Inverts the effective value, not the stored one: with nothing stored the setting counts as on,
// so the first toggle stores false.
void PlioApp::toggleSystemAudio() {
    m_defaults.setBool(systemAudioKey, !recordSystemAudio(m_defaults));
}

// Switching off takes effect at once. Switching on is stored only after access has been granted,
// so a refusal leaves the setting off.
void PlioApp::toggleMic() {
    if (m_defaults.boolForKey(micKey)) {
        m_defaults.setBool(micKey, false);
        return;
    }
    runMicrophoneRequest();
}

QCoro::Task<> PlioApp::runMicrophoneRequest() {
    QPointer<PlioApp> self(this);
    bool granted = false;
    try {
        auto task = offMainThread(m_services.requestMicrophoneAccess);
        granted = co_await task;
    } catch (...) {
        // A request that could not be made grants nothing.
        granted = false;
    }
    if (!self) {
        co_return;
    }
    if (granted) {
        m_defaults.setBool(micKey, true);
    } else {
        showMicrophoneAlert();
    }
}

void PlioApp::welcomeOnce() {
    static constexpr const char* kWelcomedKey = "WelcomeShown";
    // The control window says it all by itself; a tray item is a small icon among others.
    if (!statusItem() || !m_services.notify || m_defaults.boolForKey(kWelcomedKey)) {
        return;
    }
    m_defaults.setBool(kWelcomedKey, true);
    m_services.notify(
        L("ZinPlio đang chạy trong khay hệ thống"),
        m_hotKeyShown
            ? L("Bấm biểu tượng ZinPlio trong khay hệ thống hoặc Ctrl+Alt+R để bắt đầu quay.")
            : L("Bấm biểu tượng ZinPlio trong khay hệ thống để bắt đầu quay."));
}

void PlioApp::explainMissingSoundOnce() {
    // Told once a run, after the recording rather than at its start, where the
    // notification would be in the picture.
    if (m_missingSoundExplained || !m_services.notify) {
        return;
    }
    m_missingSoundExplained = true;
    m_services.notify(L("Bản quay không có tiếng"),
                      L("ZinPlio không kết nối được với máy chủ âm thanh (PipeWire hoặc "
                        "PulseAudio), nên bản quay chỉ có hình. Hãy chạy máy chủ âm thanh để "
                        "quay cả tiếng."));
}

void PlioApp::setHotKeyShown(bool shown) {
    m_hotKeyShown = shown;
    if (m_surface) {
        m_surface->setHotKeyShown(shown);
    }
}

QCoro::Task<> PlioApp::runShortcutOffer() {
    static constexpr const char* kOfferedKey = "DesktopShortcutOffered";
    if (!m_services.desktopShortcutExists || !m_services.desktopShortcutsEditable) {
        co_return;
    }
    QPointer<PlioApp> self(this);
    bool editable = false;
    bool exists = false;
    try {
        auto asking = offMainThread([askEditable = m_services.desktopShortcutsEditable,
                                     askExists = m_services.desktopShortcutExists] {
            const bool canEdit = askEditable();
            return std::pair<bool, bool>(canEdit, canEdit && askExists());
        });
        std::tie(editable, exists) = co_await asking;
    } catch (...) {
        co_return; // nothing known, nothing offered
    }
    if (!self || m_terminated) {
        co_return;
    }
    if (exists) {
        // The desktop runs our toggle command on a key already: the words may promise it.
        setHotKeyShown(true);
        co_return;
    }
    if (m_defaults.boolForKey(kOfferedKey)) {
        co_return;
    }
    m_defaults.setBool(kOfferedKey, true);
    const std::string title = L("Phím tắt để quay");
    if (!editable) {
        m_services.runAlert(
            {title,
             L("Trên màn hình nền này ZinPlio không nhận được phím tắt chung. Để bắt đầu và dừng "
               "quay bằng phím, hãy thêm một phím tắt trong phần cài đặt bàn phím của màn hình "
               "nền chạy lệnh: zinplio --toggle-recording"),
             {}});
        co_return;
    }
    const int choice = m_services.runAlert(
        {title,
         L("Trên Wayland, ứng dụng không tự nhận được phím tắt chung. ZinPlio có thể thêm "
           "Ctrl+Alt+R vào phím tắt tùy chỉnh của GNOME để bắt đầu và dừng quay (sau này có "
           "thể đổi trong Cài đặt > Bàn phím)."),
         {L("Thêm phím tắt"), L("Để sau")}});
    if (!self || choice != 0) {
        co_return;
    }
    std::optional<std::string> failure;
    try {
        auto adding = offMainThread(m_services.addDesktopShortcut);
        failure = co_await adding;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        m_services.runAlert({L("Không thêm được phím tắt"), *failure, {}});
        co_return;
    }
    setHotKeyShown(true);
}

void PlioApp::openLatest() {
    if (!m_services.latestRecording) {
        return;
    }
    if (const std::optional<std::filesystem::path> folder = m_services.latestRecording()) {
        open(*folder);
    }
}

void PlioApp::open(const std::filesystem::path& folder) {
    runOpen(folder);
}

// The path is taken by value because the caller's may be gone before the worker reads it:
// openLatest() passes one from a local variable.
QCoro::Task<> PlioApp::runOpen(std::filesystem::path folder) {
    QPointer<PlioApp> self(this);
    std::optional<PlioRecording> recording;
    std::exception_ptr failure;
    try {
        auto work = [load = m_services.loadRecording, folder] { return load(folder); };
        auto loading = offMainThread(std::move(work));
        recording = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // Only the alert: a recording started meanwhile must not be ended by the failure
        // to open an older one.
        showFailureAlert(failure);
    } else if (m_services.showEditor) {
        m_services.showEditor(recording);
    }
}

QCoro::Task<> PlioApp::runRecovery() {
    QPointer<PlioApp> self(this);
    RecordingRecovery::RecoveryReport report;
    try {
        auto recovering = offMainThread(m_services.recoverInterrupted);
        report = co_await recovering;
    } catch (...) {
        // Nothing recovered is nothing to tell: the folders stay as they were.
        co_return;
    }
    auto names = [](const std::vector<std::filesystem::path>& folders) {
        std::string text;
        for (const std::filesystem::path& folder : folders) {
            text += (text.empty() ? "" : "”, “") + folder.filename().string();
        }
        return text;
    };
    if (!self || m_terminated) {
        co_return;
    }
    if (!report.recovered.empty()) {
        m_services.runAlert({L("Đã khôi phục bản quay bị gián đoạn"),
                             L("ZinPlio đã tắt giữa chừng khi đang quay. Phần đã quay được lưu "
                               "trong “%@”.",
                               names(report.recovered)),
                             {}});
    }
    // Said once: the folders are gone, so the next launch finds nothing to say.
    if (self && !m_terminated && !report.removed.empty()) {
        m_services.runAlert({L("Đã xoá bản quay trống"),
                             L("ZinPlio đã tắt trước khi ghi được hình nào vào “%@”. Không có gì "
                               "để giữ lại nên bản quay trống đã được xoá.",
                               names(report.removed)),
                             {}});
    }
}

// The editor is called with no recording first, then the chooser is opened; either step is skipped
// if its service is unset.
void PlioApp::openOther() {
    if (m_services.showEditor) {
        m_services.showEditor(std::nullopt);
    }
    if (m_services.chooseRecording) {
        m_services.chooseRecording();
    }
}

void PlioApp::revealFolder() {
    const std::filesystem::path root = m_services.recordingsRoot();
    std::error_code ignored; // opening is asked for anyway
    // Before the first recording the folder may not exist yet, and there would be nothing to open.
    std::filesystem::create_directories(root, ignored);
    m_services.openFolder(root);
}

// Asks for the actual setting instead of keeping a copy. The result of the change is not examined;
// the next menu shows what really holds.
void PlioApp::toggleLogin() {
    if (m_services.loginItemEnabled && m_services.setLoginItem) {
        (void)m_services.setLoginItem(!m_services.loginItemEnabled());
    }
}

// A value that is not a string, or that names no known language, changes nothing.
void PlioApp::setLanguage(const QVariant& language) {
    if (language.typeId() != QMetaType::QString) {
        return;
    }
    if (const std::optional<AppLanguage> choice =
            appLanguageFromRawValue(language.toString().toStdString())) {
        Lang::shared().setChoice(*choice);
    }
}

void PlioApp::about() {
    if (m_services.about) {
        m_services.about();
    }
}

} // namespace zin
