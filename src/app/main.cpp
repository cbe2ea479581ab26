// SPDX-License-Identifier: GPL-3.0-or-later
// ZinPlio's process entry: a tray-resident Qt application without a main window. It
// brings up the language store, wires the real services into the controller and runs
// the event loop.
#include "app/AppCommandLine.h"
#include "app/GlobalHotKey.h"
#include "app/PlioApp.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/SystemSettings.h"
#include "backends/Backends.h"
#include "base/AppInfo.h"
#include "base/Bundle.h"
#include "base/HomeFolder.h"
#include "base/Log.h"
#include "base/ProcessMemory.h"
#include "base/UserDefaults.h"
#include "capture/RecordingTarget.h"
#include "capture/ScreenRecorder.h"
#include "capture/WindowChoice.h"
#include "capture/WindowPickerView.h"
#include "capture/source/AudioCapture.h"
#include "capture/source/ScreenCapturePermission.h"
#include "desktop/DesktopShortcut.h"
#include "desktop/FileManager.h"
#include "desktop/FileReveal.h"
#include "desktop/LoginItem.h"
#include "desktop/Notify.h"
#include "editor/EditorController.h"
#include "i18n/L.h"
#include "i18n/Lang.h"
#include "i18n/PlatformTranslations.h"
#include "recording/PlioFolders.h"
#include "recording/PlioRecording.h"
#include "recording/RecordingRecovery.h"
#include "update/UpdateChecker.h"
#include "update/UpdateMenu.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Shows a modal warning and returns the index into spec.buttons of the clicked button: with
// {"Open", "Cancel"}, Cancel gives 1. Closing the box without clicking one of them gives -1. With
// no buttons listed, Qt adds its own OK button and the result is 0 however the box was closed.
int runAlert(const zin::AlertSpec& spec) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(spec.message));
    box.setInformativeText(QString::fromStdString(spec.informative));
    std::vector<QAbstractButton*> buttons;
    for (const std::string& title : spec.buttons) {
        // The role is worked out before push_back appends, so only the first title finds the
        // vector empty and becomes the accepting button.
        buttons.push_back(
            box.addButton(QString::fromStdString(title),
                          buttons.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    // The box has no parent window to stack above, so without this hint it could open behind
    // another application's windows.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.raise();
    box.activateWindow();
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return int(i);
        }
    }
    return buttons.empty() ? 0 : -1;
}

std::optional<std::string> ownBundleID() {
    return zin::Bundle::main().infoString("CFBundleIdentifier");
}

} // namespace

int main(int argc, char** argv) {
    // Before Qt and any thread: the settings and the recordings go under the real home.
    zin::settleHomeVariable();
    // The recorder's x264 buffers in ordinary pages (see ProcessMemory.h); the editor's
    // preview plays and seeks as fast either way.
    zin::declineHugePages();
    const QString busName = QString::fromStdString(ownBundleID().value_or("zin.plio"));
    // --help, --version and --toggle-recording answer without a display and without
    // starting a copy of their own.
    if (const std::optional<int> status =
            zin::AppCommandLine::runBeforeLaunch(argc, argv, busName)) {
        return *status;
    }

    // The session's log for bug reports (warnings, and everything with --verbose); a
    // folder that cannot be written leaves the terminal as the only log. Begun before
    // anything starts, so the backend's choice and Qt's own warnings are in it; a
    // second launch that only brings the first copy forward adds its few lines.
    std::unique_ptr<zin::Log::File> logFile;
    try {
        logFile = std::make_unique<zin::Log::File>(zin::Log::standardFilePath());
        zin::Log::installFile(*logFile);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZinPlio: cannot keep a log: %s\n", e.what());
    }
    qCInfo(zin::lcApp, "ZinPlio %s started", zin::AppInfo::version().c_str());

    // The launcher entry's name: Wayland compositors find the entry (its name and icon)
    // for the windows' app id, which Qt takes from this.
    QGuiApplication::setDesktopFileName(QStringLiteral(ZIN_DESKTOP_FILE_NAME));
    QApplication app(argc, argv);
    zin::installBackends();
    const zin::Bundle& bundle = zin::Bundle::main();
    app.setApplicationName(
        QString::fromStdString(bundle.infoString("CFBundleName").value_or("ZinPlio")));
    app.setApplicationVersion(QString::fromStdString(zin::AppInfo::version()));
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(
        QIcon::fromTheme(QStringLiteral("zinplio"), QIcon(QStringLiteral(":/bundle/zinplio.png"))));
    zin::installPlatformTranslations(app);
    zin::Lang::shared();

    // One copy per session: a second launch brings the first one forward and leaves.
    std::function<void()> activate;
    std::function<void()> toggle;
    zin::SingleInstance instance(
        busName,
        [&activate] {
            if (activate) {
                activate();
            }
        },
        [&toggle] {
            if (toggle) {
                toggle();
            }
        });
    if (!instance.claim()) {
        std::fprintf(stderr, "%s\n", zin::L("ZinPlio đang chạy rồi.").c_str());
        return 0;
    }
    // Logout, `kill` and Ctrl-C quit like the Quit item, so a recording is finished.
    const std::unique_ptr<zin::QuitSignals> quitSignals = zin::QuitSignals::install();

    zin::ScreenRecorder recorder;
    zin::EditorController editor;

    zin::PlioAppServices services;
    services.now = [] { return std::chrono::system_clock::now(); };
    services.capturePreflight = [] { return zin::ScreenCapturePermission::preflight(); };
    services.captureRequest = [] { (void)zin::ScreenCapturePermission::request(); };
    services.soundServerAnswers = [] {
        return zin::soundServerAnswers(std::chrono::milliseconds(2000));
    };
    services.displayTarget = [] { return zin::RecordingTarget::displayUnderPointer(); };
    services.captureAbilities = [] { return zin::ScreenCaptureBackend::shared().abilities(); };
    services.listWindows = [] { return zin::WindowChoice::current(ownBundleID()); };
    services.newFolder = [] { return zin::PlioFolders::newFolder(); };
    services.startRecorder = [&recorder](const zin::RecordingTarget& target,
                                         const std::filesystem::path& folder, bool systemAudio,
                                         bool microphone) {
        recorder.start(target.target, folder, target.excludingBundleIDs, systemAudio, microphone);
    };
    services.prepareRecorder = [&recorder](const zin::RecordingTarget& target) {
        recorder.prepare(target.target, target.excludingBundleIDs);
    };
    services.discardPreparedRecorder = [&recorder] { recorder.discardPrepared(); };
    services.stopRecorder = [&recorder] {
        // The counts go to the log however the stop ends.
        struct LogCounts {
            const zin::ScreenRecorder& recorder;
            ~LogCounts() {
                const zin::ScreenRecorder::Statistics counts = recorder.statistics();
                qCInfo(zin::lcCapture,
                       "recording stopped: %lld pictures written, %lld repeated (no new "
                       "picture in time), %lld dropped (the writer full or the time not "
                       "after the last)",
                       static_cast<long long>(counts.written),
                       static_cast<long long>(counts.repeated),
                       static_cast<long long>(counts.dropped));
            }
        } logCounts{recorder};
        return recorder.stop();
    };
    services.setRecorderOnError = [&recorder](std::function<void(std::exception_ptr)> onError) {
        recorder.setOnError(std::move(onError));
    };
    services.requestMicrophoneAccess = [] {
        return zin::ScreenRecorder::requestMicrophoneAccess();
    };
    services.latestRecording = [] { return zin::PlioFolders::latest(); };
    services.recordingsRoot = [] { return zin::PlioFolders::root(); };
    services.loadRecording = [](const std::filesystem::path& folder) {
        return zin::RecordingRecovery::loadRecovering(folder);
    };
    services.recoverInterrupted = [] {
        return zin::RecordingRecovery::recoverAll(zin::PlioFolders::root());
    };
    services.showEditor = [&editor](const std::optional<zin::PlioRecording>& recording) {
        editor.show(recording);
    };
    services.chooseRecording = [&editor] { editor.model().chooseRecording(); };
    services.makePicker = [](std::vector<zin::WindowChoice> choices,
                             std::function<void(const zin::WindowChoice&)> onPick,
                             std::function<void()> onCancel) -> std::unique_ptr<QWidget> {
        return std::make_unique<zin::WindowPickerView>(std::move(choices), std::move(onPick),
                                                       std::move(onCancel));
    };
    services.registerHotKey = [](zin::GlobalHotKey::Action action,
                                 zin::GlobalHotKey::Action onUnbound) {
        return zin::GlobalHotKey::make(15,
                                       zin::GlobalHotKey::controlKey | zin::GlobalHotKey::optionKey,
                                       std::move(action), std::move(onUnbound));
    };
    services.desktopShortcutsEditable = [] { return zin::DesktopShortcut::available(); };
    services.desktopShortcutExists = [] {
        for (const zin::DesktopShortcut::Binding& binding :
             zin::DesktopShortcut::customBindings()) {
            if (zin::DesktopShortcut::togglesRecording(binding)) {
                return true;
            }
        }
        return false;
    };
    services.addDesktopShortcut = [] {
        return zin::DesktopShortcut::add("ZinPlio", zin::DesktopShortcut::toggleCommand(),
                                         zin::DesktopShortcut::hotKeyBinding);
    };
    services.startUpdates = [] { zin::UpdateChecker::shared().start(); };
    services.addUpdateItems = [](QMenu& menu) { zin::UpdateMenu::addItems(menu); };
    services.loginItemEnabled = [] { return zin::LoginItem::isEnabled(); };
    services.setLoginItem = [](bool on) { return zin::LoginItem::set(on); };
    services.version = [] { return zin::AppInfo::version(); };
    services.runAlert = runAlert;
    services.openSettings = [](zin::SettingsPage page) { zin::SystemSettings::open(page); };
    // Where no file manager answers, the folder's default handler opens it; a desktop
    // without one makes xdg-open fail, which is said rather than nothing happening.
    zin::FileReveal::installDefaultHandlerCheck([](const std::filesystem::path& path) {
        runAlert({zin::L("Không mở được thư mục"),
                  zin::L("Không có trình quản lý tệp nào mở được “%@”.", path.string()),
                  {}});
    });
    services.openFolder = [](const std::filesystem::path& folder) {
        // Nothing on this desktop opened the folder: say so rather than do nothing.
        zin::FileManager::openFolder(folder, [folder](bool shown) {
            if (!shown) {
                runAlert({zin::L("Không mở được thư mục"),
                          zin::L("Không có trình quản lý tệp nào mở được “%@”.", folder.string()),
                          {}});
            }
        });
    };
    services.notify = [](const std::string& title, const std::string& body) {
        zin::Notify::send(title, body, false);
    };
    services.about = [&app] {
        const QString about =
            QStringLiteral("<b>%1</b><br>%2 (%3)<p>%4</p><p>%5</p><p>%6</p>")
                .arg(app.applicationName(), app.applicationVersion(),
                     QString::fromStdString(
                         zin::Bundle::main().infoString("CFBundleVersion").value_or("")),
                     QString::fromStdString(
                         zin::L("Quay màn hình rồi biến bản quay thành đoạn phim hoàn chỉnh: tự "
                                "phóng to theo cú nhấp, con trỏ mượt, hình trên nền đẹp.")),
                     QString::fromStdString(
                         zin::L("Các bản quay nằm trong “%@”.", zin::PlioFolders::root().string()))
                         .toHtmlEscaped(),
                     QString::fromStdString(zin::L("Nhật ký của ZinPlio nằm ở “%@”.",
                                                   zin::Log::standardFilePath().string()))
                         .toHtmlEscaped());
        // QMessageBox::about shows the application's icon beside the text.
        QMessageBox::about(nullptr, app.applicationName(), about);
    };

    zin::PlioApp plio(std::move(services), zin::UserDefaults::standard());
    plio.launch();
    activate = [&plio] { plio.activate(); };
    toggle = [&plio] { plio.hotKeyPressed(); };
    const int status = app.exec();
    activate = nullptr;
    toggle = nullptr;
    if (plio.stopStillRunning()) {
        // The recorder is still finishing on another thread: destroying it under that
        // thread would be worse than ending the process here.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
