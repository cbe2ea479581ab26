// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fakes of everything PlioApp talks to, recording what it was asked. The blocking
// operations run on worker threads, so every record is guarded.

#include "app/PlioAppServices.h"

#include <QMenu>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zin::test {

// Builds a PlioAppServices whose functions read and write one shared FakeWorld, so a test sets
// behaviour through public fields and later reads back what the controller asked for. services()
// ties the two together: the lambdas that need the world hold a shared_ptr to it, and most
// settings are looked up when a lambda runs. The exceptions are prepare and shortcutsEditable,
// which decide while services() runs whether their functions exist at all. The lists of start and
// load calls sit behind m_mutex and are read through copying accessors. Gate holds a blocking fake
// at a known point until the test lets it go.
struct StartCall {
    RecordingTarget target;
    std::filesystem::path folder;
    bool systemAudio = false;
    bool microphone = false;
};

// A gate a blocking fake waits at until the test opens it.
class Gate {
public:
    // The flag stays set, so a wait() that comes after open() returns at once. A gate cannot be
    // closed again; a second hold needs a second Gate.
    void open() {
        std::lock_guard guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        // The predicate is tested under the lock before sleeping and after each wake-up, so an
        // earlier open() is not missed and a spurious wake-up lets nobody through. There is no
        // timeout: a gate that stays shut keeps its worker blocked.
        m_changed.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Has to be owned by a shared_ptr before services() is called, because shared_from_this() throws
// std::bad_weak_ptr otherwise.
class FakeWorld : public std::enable_shared_from_this<FakeWorld> {
public:
    explicit FakeWorld(std::filesystem::path root)
        : root(std::move(root)) {}

    // ---- behaviour the test sets (before the controller uses it) ----
    std::filesystem::path root;
    bool captureAllowed = true;
    // An X11 desktop's: our picker lists windows, the hot key can be grabbed.
    CaptureAbilities abilities{true, CaptureAbilities::Pointer::polling, true, true, false, true};
    // Replace it with a function that throws to make the choice of the display fail. The one
    // excluded identifier is what tests look for in the recorded start call.
    std::function<RecordingTarget()> displayTarget = [] {
        Display display;
        display.displayID = 7;
        display.width = 1920;
        display.height = 1080;
        display.frame = {0, 0, 1920, 1080};
        display.name = "screen";
        return RecordingTarget{display, {"zin.plio.test"}};
    };
    // The id and window.windowID hold the same number, so a test can pick this choice and find
    // 0x400001 again in the target given to the recorder.
    std::function<std::vector<WindowChoice>()> windows = [] {
        WindowChoice choice;
        choice.id = 0x400001;
        choice.app = "xterm";
        choice.title = "shell";
        choice.size = {800, 600};
        choice.window.windowID = 0x400001;
        choice.window.frame = {10, 10, 800, 600};
        return std::vector<WindowChoice>{choice};
    };
    // Unset, services() makes numbered folders under root. A replacement must create its folder
    // itself, since the default creation is then skipped.
    std::function<std::filesystem::path()> newFolder;
    // Runs after the call has been recorded, so a function that throws or waits here still leaves
    // its entry in starts().
    std::function<void(const StartCall&)> start = [](const StartCall&) {};
    // Unset, a stop answers with a recording in the folder of the last start, or in root when
    // nothing was started.
    std::function<PlioRecording()> stop;
    bool microphoneGranted = true;
    // Whether the sound server answers the controller's question before a start.
    std::atomic<bool> soundServer = true;
    std::optional<std::filesystem::path> latest;
    std::function<PlioRecording(const std::filesystem::path&)> load;
    // What the launch's recovery finds (the folders it finished and those it removed).
    std::vector<std::filesystem::path> recovered;
    std::vector<std::filesystem::path> removed;
    bool loginEnabled = false;
    std::string version = "2.4.1";
    // A position in AlertSpec::buttons, given as the answer to each alert; 0 is the first button.
    int alertAnswer = 1; // "Để sau"
    // A desktop with a tray unless a test takes it away.
    bool trayAvailable = true;
    // Where the desktop's dialog picks the source: runs before the countdown (unset: the
    // service is unset).
    std::function<void(const RecordingTarget&)> prepare;
    // The desktop's own shortcuts (unset: the services are unset).
    std::optional<bool> shortcutsEditable;
    // Also set by a successful addDesktopShortcut, so a later question finds the shortcut the
    // controller added.
    std::atomic<bool> shortcutExists = false;
    // With a text, adding a shortcut returns it and leaves shortcutExists as it was.
    std::optional<std::string> shortcutFailure;

    // ---- what the controller did ----
    std::vector<AlertSpec> alerts;
    // Holds one entry for each showEditor call; nullopt stands for a call without a recording.
    std::vector<std::optional<PlioRecording>> editorShown;
    std::vector<SettingsPage> settingsOpened;
    std::vector<std::filesystem::path> foldersOpened;
    std::vector<bool> loginSet;
    int captureRequests = 0;
    int chooseRequests = 0;
    int updateStarts = 0;
    int abouts = 0;
    std::vector<std::pair<std::string, std::string>> notifications;
    GlobalHotKey::Action hotKeyAction;
    // What the desktop's "bound to no key" after the registration would run.
    GlobalHotKey::Action hotKeyUnbound;
    std::function<void(std::exception_ptr)> recorderOnError;
    // The last picker's callbacks.
    std::function<void(const WindowChoice&)> onPick;
    std::function<void()> onCancel;
    int pickersMade = 0;
    std::atomic<int> shortcutAdds = 0;

    // Copies under the lock, so the caller can read while a worker adds another call. The result
    // is a temporary: an element needed beyond the expression has to be copied out.
    std::vector<StartCall> starts() const {
        std::lock_guard guard(m_mutex);
        return m_starts;
    }
    // Counts stops as they begin, before the stop function runs, so one held at a gate is already
    // included.
    int stops() const { return m_stops.load(); }
    int prepares() const { return m_prepares.load(); }
    int discards() const { return m_discards.load(); }
    std::vector<std::filesystem::path> loads() const {
        std::lock_guard guard(m_mutex);
        return m_loads;
    }
    int microphoneRequests() const { return m_microphoneRequests.load(); }
    int soundServerQuestions() const { return m_soundServerQuestions.load(); }
    int recoveries() const { return m_recoveries.load(); }

    // Fills in fields and touches no disk, so videoURL may name a file that does not exist.
    static PlioRecording recordingIn(const std::filesystem::path& folder) {
        PlioRecording recording;
        recording.folder = folder;
        recording.videoURL = folder / "video.mov";
        recording.size = {1920, 1080};
        recording.duration = 4.5;
        return recording;
    }

    PlioAppServices services(std::chrono::milliseconds step) {
        // Captured by value below, so a controller keeps its world alive even after the test has
        // put another one in its own pointer.
        std::shared_ptr<FakeWorld> self = shared_from_this();
        PlioAppServices s;
        s.countdownStep = step;
        s.now = [self] { return self->clock.load(); };
        s.capturePreflight = [self] { return self->captureAllowed; };
        s.captureAbilities = [self] { return self->abilities; };
        s.captureRequest = [self] { ++self->captureRequests; };
        s.displayTarget = [self] { return self->displayTarget(); };
        s.listWindows = [self] { return self->windows(); };
        s.newFolder = [self] {
            if (self->newFolder) {
                return self->newFolder();
            }
            // The counter is atomic and raised before use, which gives rec-1, rec-2 and so on
            // without repeats.
            const std::filesystem::path folder =
                self->root / ("rec-" + std::to_string(++self->m_folders));
            std::filesystem::create_directories(folder);
            return folder;
        };
        s.startRecorder = [self](const RecordingTarget& target, const std::filesystem::path& folder,
                                 bool systemAudio, bool microphone) {
            const StartCall call{target, folder, systemAudio, microphone};
            {
                // The lock covers the push alone. Held during start(), it would make starts()
                // block on the test thread for as long as a start waits at a gate.
                std::lock_guard guard(self->m_mutex);
                self->m_starts.push_back(call);
            }
            self->start(call);
        };
        // Decided once, here: without prepare the controller gets two empty functions, so the
        // field must be set before launch.
        if (prepare) {
            s.prepareRecorder = [self](const RecordingTarget& target) {
                ++self->m_prepares;
                self->prepare(target);
            };
            s.discardPreparedRecorder = [self] { ++self->m_discards; };
        }
        // Whether the three functions exist is settled here, but the value is read again at each
        // question, so the optional must keep a value while the controller lives.
        if (shortcutsEditable) {
            s.desktopShortcutsEditable = [self] { return *self->shortcutsEditable; };
            s.desktopShortcutExists = [self] { return self->shortcutExists.load(); };
            s.addDesktopShortcut = [self] {
                ++self->shortcutAdds;
                if (!self->shortcutFailure) {
                    self->shortcutExists = true;
                }
                return self->shortcutFailure;
            };
        }
        s.stopRecorder = [self] {
            ++self->m_stops;
            if (self->stop) {
                return self->stop();
            }
            std::lock_guard guard(self->m_mutex);
            // After starts in rec-1 and rec-2 the answer is a recording in rec-2.
            return recordingIn(self->m_starts.empty() ? self->root : self->m_starts.back().folder);
        };
        s.soundServerAnswers = [self] {
            ++self->m_soundServerQuestions;
            return self->soundServer.load();
        };
        s.setRecorderOnError = [self](std::function<void(std::exception_ptr)> onError) {
            self->recorderOnError = std::move(onError);
        };
        s.requestMicrophoneAccess = [self] {
            ++self->m_microphoneRequests;
            return self->microphoneGranted;
        };
        s.latestRecording = [self] { return self->latest; };
        s.recordingsRoot = [self] { return self->root / "Recordings"; };
        s.recoverInterrupted = [self] {
            ++self->m_recoveries;
            return RecordingRecovery::RecoveryReport{self->recovered, self->removed};
        };
        s.loadRecording = [self](const std::filesystem::path& folder) {
            {
                std::lock_guard guard(self->m_mutex);
                self->m_loads.push_back(folder);
            }
            return self->load ? self->load(folder) : recordingIn(folder);
        };
        s.showEditor = [self](const std::optional<PlioRecording>& r) {
            self->editorShown.push_back(r);
        };
        s.chooseRecording = [self] { ++self->chooseRequests; };
        // The offered windows are dropped and a bare widget is returned; the test plays the user
        // through onPick and onCancel. A new picker overwrites both, so the callbacks of an
        // earlier one are gone.
        s.makePicker = [self](std::vector<WindowChoice>,
                              std::function<void(const WindowChoice&)> pick,
                              std::function<void()> cancel) {
            self->onPick = std::move(pick);
            self->onCancel = std::move(cancel);
            ++self->pickersMade;
            return std::make_unique<QWidget>();
        };
        // No key is grabbed and the registration is null. The stored actions let a test play a
        // press or the loss of the key.
        s.registerHotKey = [self](GlobalHotKey::Action action, GlobalHotKey::Action onUnbound) {
            self->hotKeyAction = std::move(action);
            self->hotKeyUnbound = std::move(onUnbound);
            return std::unique_ptr<GlobalHotKey>();
        };
        s.trayAvailable = [self] { return self->trayAvailable; };
        s.trayCheckInterval = std::chrono::milliseconds(50);
        s.startUpdates = [self] { ++self->updateStarts; };
        s.addUpdateItems = [](QMenu& menu) { menu.addAction(QStringLiteral("Check for updates")); };
        s.loginItemEnabled = [self] { return self->loginEnabled; };
        s.setLoginItem = [self](bool on) -> std::optional<std::string> {
            self->loginSet.push_back(on);
            self->loginEnabled = on;
            return std::nullopt;
        };
        s.version = [self] { return self->version; };
        // Answers at once without opening a dialog, so an alert does not hold up the event loop.
        s.runAlert = [self](const AlertSpec& spec) {
            self->alerts.push_back(spec);
            return self->alertAnswer;
        };
        s.openSettings = [self](SettingsPage page) { self->settingsOpened.push_back(page); };
        s.openFolder = [self](const std::filesystem::path& f) { self->foldersOpened.push_back(f); };
        s.about = [self] { ++self->abouts; };
        s.notify = [self](const std::string& title, const std::string& body) {
            self->notifications.push_back({title, body});
        };
        return s;
    }

    // Stands still until a test stores a new time, so elapsed titles depend on the test alone. It
    // begins 24 × 365 × 50 = 438,000 hours after the clock's epoch.
    std::atomic<std::chrono::system_clock::time_point> clock{
        std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50))};

private:
    // Mutable so that the const accessors can lock it.
    mutable std::mutex m_mutex;
    std::vector<StartCall> m_starts;
    std::vector<std::filesystem::path> m_loads;
    std::atomic<int> m_stops = 0;
    std::atomic<int> m_prepares = 0;
    std::atomic<int> m_discards = 0;
    std::atomic<int> m_microphoneRequests = 0;
    std::atomic<int> m_soundServerQuestions = 0;
    std::atomic<int> m_recoveries = 0;
    std::atomic<int> m_folders = 0;
};

} // namespace zin::test
