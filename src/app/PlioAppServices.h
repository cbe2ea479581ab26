// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/GlobalHotKey.h"
#include "capture/RecordingTarget.h"
#include "capture/WindowChoice.h"
#include "capture/source/ScreenCaptureBackend.h"
#include "recording/PlioRecording.h"
#include "recording/RecordingRecovery.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace zin {

// The pages of the system settings the permission alerts offer to open.
enum class SettingsPage { screenRecording, microphone };

// A modal alert: a message, an informative text and its buttons in order (none: one
// default button).
struct AlertSpec {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    bool operator==(const AlertSpec&) const = default;
};

// Everything PlioApp does outside its own state: the recorder, the capture service,
// the recordings folder, the editor, the window picker, the update checker, the login
// item and the desktop. main() wires the real services; tests give fakes.
//
// Threads: operations marked "blocking" are run by the controller on a worker thread
// and awaited; the controller never runs two recorder operations (startRecorder,
// stopRecorder) at the same time. Every other operation is called on the main thread.
// Failing operations throw; the controller shows what() (PlioError, CaptureError,
// MicrophoneAccessError and the platform's own errors are told apart by type).
struct PlioAppServices {
    // The length of one countdown step (the product counts whole seconds).
    std::chrono::milliseconds countdownStep{1000};
    // The wall clock the elapsed recording time is measured with.
    std::function<std::chrono::system_clock::time_point()> now;

    // Screen-capture permission: whether capture is allowed now (never asks), and a
    // request that makes the desktop ask where it asks.
    std::function<bool()> capturePreflight;
    std::function<void()> captureRequest;

    // What the installed screen backend can do: whether our own window picker can list
    // windows (else the system's chooser picks the window when the recording starts) and
    // whether the hot key can be grabbed at all.
    std::function<CaptureAbilities()> captureAbilities;

    // Blocking: the display under the pointer, with this application's bundle
    // identifier in the exclusion list.
    std::function<RecordingTarget()> displayTarget;
    // Blocking: the windows the user can pick (this application's own left out).
    std::function<std::vector<WindowChoice>()> listWindows;
    // Creates and returns a new, empty recording folder.
    std::function<std::filesystem::path()> newFolder;
    // Blocking: starts recording; returns once capture runs.
    std::function<void(const RecordingTarget& target, const std::filesystem::path& folder,
                       bool systemAudio, bool microphone)>
        startRecorder;
    // Blocking: where the desktop picks the source in a dialog of its own
    // (CaptureAbilities::desktopPicksSource), asks it for `target` before the countdown,
    // so the next startRecorder of that target asks nothing. Throws CaptureError
    // (chooserCancelled when the user closes the dialog). Unset: nothing to ask.
    std::function<void(const RecordingTarget& target)> prepareRecorder;
    // Blocking: lets go of what prepareRecorder settled when no recording followed.
    std::function<void()> discardPreparedRecorder;
    // Blocking: ends the recording and returns it loaded. Also called on a thread of its
    // own at termination.
    std::function<PlioRecording()> stopRecorder;
    // Installs the callback for errors of a running capture; the recorder calls it on
    // any thread.
    std::function<void(std::function<void(std::exception_ptr)>)> setRecorderOnError;
    // Blocking: whether microphone access is granted (asking where the desktop asks).
    std::function<bool()> requestMicrophoneAccess;
    // Blocking, off the main thread, before a start that records sound: whether the
    // sound server answers. Where it does not, the recording is made without its sound
    // tracks. Unset: it is taken to answer.
    std::function<bool()> soundServerAnswers;

    // The newest complete recording folder, or none.
    std::function<std::optional<std::filesystem::path>()> latestRecording;
    // The recordings root folder.
    std::function<std::filesystem::path()> recordingsRoot;
    // Blocking: loads a recording folder (finishing it first when its recording was
    // cut off).
    std::function<PlioRecording(const std::filesystem::path&)> loadRecording;
    // Blocking: finishes the recordings a killed process left unfinished, removes those
    // it left with nothing playable, and says which (RecordingRecovery::recoverAll). Run
    // once at launch.
    std::function<RecordingRecovery::RecoveryReport()> recoverInterrupted;

    // Opens (or brings forward) the editor on a recording, or empty with none.
    std::function<void(const std::optional<PlioRecording>&)> showEditor;
    // Lets the user choose a recording to edit (after showEditor with none).
    std::function<void()> chooseRecording;

    // The window picker's content: lists `choices` and calls exactly one of the two
    // callbacks when the user decides. The panel hosting it takes ownership.
    std::function<std::unique_ptr<QWidget>(std::vector<WindowChoice> choices,
                                           std::function<void(const WindowChoice&)> onPick,
                                           std::function<void()> onCancel)>
        makePicker;

    // Registers the global shortcut calling `action`; none when it cannot be had. Not
    // called where the backend offers no global keys. `onUnbound` runs if the desktop
    // binds it to no key after all (GlobalHotKey::make).
    std::function<std::unique_ptr<GlobalHotKey>(GlobalHotKey::Action action,
                                                GlobalHotKey::Action onUnbound)>
        registerHotKey;

    // Where no global key reaches the app: the desktop's own keyboard shortcuts, which
    // can run `zinplio --toggle-recording`. Blocking: whether the app can add one there
    // (GNOME's custom shortcuts), whether one already runs the toggle command, and adding
    // Control-Alt-R for it (none on success, else what went wrong in words for the
    // user). Unset: the app neither offers nor explains a shortcut.
    std::function<bool()> desktopShortcutsEditable;
    std::function<bool()> desktopShortcutExists;
    std::function<std::optional<std::string>()> addDesktopShortcut;

    // Whether the desktop has a system tray to hold the status item; without one the
    // controller opens its control window instead. Unset: Qt's answer. Asked at launch
    // and then every `trayCheckInterval`, so a tray that comes or goes is followed.
    std::function<bool()> trayAvailable;
    std::chrono::milliseconds trayCheckInterval{3000};

    // Starts the periodic update check.
    std::function<void()> startUpdates;
    // Appends the update items to the status menu.
    std::function<void(QMenu&)> addUpdateItems;

    // Launch at login: whether it is on, and switching it (none on success, else the
    // description of the failure).
    std::function<bool()> loginItemEnabled;
    std::function<std::optional<std::string>(bool on)> setLoginItem;
    // The application's display version.
    std::function<std::string()> version;

    // Brings the application to the front and runs a modal alert; returns the index
    // of the chosen button (0 for the first), or -1 when it was closed otherwise.
    std::function<int(const AlertSpec&)> runAlert;
    // Opens the desktop's settings where the permission concerned is managed.
    std::function<void(SettingsPage)> openSettings;
    // Opens a folder in the file manager.
    std::function<void(const std::filesystem::path&)> openFolder;
    // Shows the About panel.
    std::function<void()> about;
    // A desktop notification (title, body), silent.
    std::function<void(const std::string& title, const std::string& body)> notify;
};

} // namespace zin
