// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

#include <cstdint>
#include <filesystem>
#include <memory>

// ZinPlio's diagnostics: one logging category per source folder, all declared here so
// each name has one owner. Every category is quiet by default (debug and info off,
// warnings and above on); QT_LOGGING_RULES ("zinplio.backends.portal.debug=true") or a
// program's --verbose (Log::setVerbose) turns them on. Messages never carry secrets:
// the screen cast's restore token, for one, is only ever said to be there or not.
namespace zin {

Q_DECLARE_LOGGING_CATEGORY(lcApp)            // zinplio.app
Q_DECLARE_LOGGING_CATEGORY(lcBackends)       // zinplio.backends: the registry's choice
Q_DECLARE_LOGGING_CATEGORY(lcBackendsEvdev)  // zinplio.backends.evdev
Q_DECLARE_LOGGING_CATEGORY(lcBackendsPortal) // zinplio.backends.portal
Q_DECLARE_LOGGING_CATEGORY(lcBackendsPulse)  // zinplio.backends.pulse
Q_DECLARE_LOGGING_CATEGORY(lcBackendsX11)    // zinplio.backends.x11
Q_DECLARE_LOGGING_CATEGORY(lcBase)           // zinplio.base
Q_DECLARE_LOGGING_CATEGORY(lcCamera)         // zinplio.camera
Q_DECLARE_LOGGING_CATEGORY(lcCapture)        // zinplio.capture
Q_DECLARE_LOGGING_CATEGORY(lcCaptureSource)  // zinplio.capture.source
Q_DECLARE_LOGGING_CATEGORY(lcCli)            // zinplio.cli
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)        // zinplio.desktop
Q_DECLARE_LOGGING_CATEGORY(lcEditor)         // zinplio.editor
Q_DECLARE_LOGGING_CATEGORY(lcI18n)           // zinplio.i18n
Q_DECLARE_LOGGING_CATEGORY(lcMedia)          // zinplio.media
Q_DECLARE_LOGGING_CATEGORY(lcRecording)      // zinplio.recording
Q_DECLARE_LOGGING_CATEGORY(lcRender)         // zinplio.render
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)         // zinplio.update

namespace Log {

// Turns on the debug and info messages of every zinplio category (a program's
// --verbose). Rules in QT_LOGGING_RULES still win over it. Any thread, best before
// the first message.
void setVerbose();

// The application's log file: $XDG_STATE_HOME (or ~/.local/state) /ZinPlio/zinplio.log.
std::filesystem::path standardFilePath();

// A small log file that rotates: once a message would take it past `limit` bytes it
// is renamed to "<name>.1" (replacing the one before) and a new file begun. The files
// are made readable by their owner only (0600); their folder is made 0700 when it is
// new. Each line is "2027-01-03T20:49:56.123Z W zinplio.capture: text". Any thread.
class File {
public:
    static constexpr std::uintmax_t defaultLimit = 1024 * 1024;

    // Opens (or creates) `path` for appending. Throws std::system_error when the file
    // or its folder cannot be made.
    explicit File(std::filesystem::path path, std::uintmax_t limit = defaultLimit);
    // Uninstalls the message handler first when it writes here (installFile).
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Appends one message (a line per line of `text`). Failures to write are ignored:
    // a log must never take the program down.
    void write(QtMsgType type, const char* category, const QString& text);

private:
    struct State;
    const std::filesystem::path m_path;
    const std::uintmax_t m_limit;
    std::unique_ptr<State> m_state;
};

// Installs a Qt message handler that writes every message that passes the categories'
// filters (so warnings always, debug and info when enabled) to `file` as well as to
// where the handler before it wrote them (the terminal), until uninstallFile() (or
// the file's destructor) restores the previous handler. Call on the main thread.
void installFile(File& file);
void uninstallFile();

} // namespace Log

} // namespace zin
