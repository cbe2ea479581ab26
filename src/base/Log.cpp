// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Log.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace zin {

// QtWarningMsg: debug and info off unless a rule turns them on.
Q_LOGGING_CATEGORY(lcApp, "zinplio.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBackends, "zinplio.backends", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBackendsEvdev, "zinplio.backends.evdev", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBackendsPortal, "zinplio.backends.portal", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBackendsPulse, "zinplio.backends.pulse", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBackendsX11, "zinplio.backends.x11", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBase, "zinplio.base", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCamera, "zinplio.camera", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCapture, "zinplio.capture", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCaptureSource, "zinplio.capture.source", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCli, "zinplio.cli", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDesktop, "zinplio.desktop", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEditor, "zinplio.editor", QtWarningMsg)
Q_LOGGING_CATEGORY(lcI18n, "zinplio.i18n", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMedia, "zinplio.media", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRecording, "zinplio.recording", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRender, "zinplio.render", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUpdate, "zinplio.update", QtWarningMsg)

namespace Log {

// Turns on debug and info for the categories under "zinplio."; setFilterRules replaces the rules
// of an earlier call and does not add to them.
void setVerbose() {
    QLoggingCategory::setFilterRules(QStringLiteral("zinplio.*.debug=true\nzinplio.*.info=true"));
}

// Only works out the path and creates nothing. With HOME=/home/u and no absolute XDG_STATE_HOME it
// gives /home/u/.local/state/ZinPlio/zinplio.log.
std::filesystem::path standardFilePath() {
    std::filesystem::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        state = std::filesystem::temp_directory_path();
    }
    return state / "ZinPlio" / "zinplio.log";
}

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

char letter(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

} // namespace

namespace {

// The handler's globals: set and cleared on the main thread, read from any thread
// while it is installed.
std::atomic<File*> g_file{nullptr};
// The handler that was in place before ours; null when there is none to pass messages on to.
std::atomic<QtMessageHandler> g_previous{nullptr};

// Runs on whichever thread logs. The message goes to the file and then on to the earlier handler,
// so installing a file does not silence the output there was before.
void writeToFile(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (File* file = g_file.load()) {
        file->write(type, context.category, text);
    }
    if (const QtMessageHandler previous = g_previous.load()) {
        previous(type, context, text);
    }
}

} // namespace

// `lock` guards the descriptor and the size while messages are written. An fd of -1 means that no
// file is open and messages are dropped; `size` is counted along in memory, so a write needs no
// fstat.
struct File::State {
    std::mutex lock;
    int fd = -1;
    std::uintmax_t size = 0;

    // Opens `path` for appending, owner-only even when it was there with wider rights.
    void open(const std::filesystem::path& path) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            throwErrno("cannot open the log " + path.string());
        }
        ::fchmod(fd, 0600);
        struct stat st {};
        size = ::fstat(fd, &st) == 0 ? std::uintmax_t(st.st_size) : 0;
    }
};

File::File(std::filesystem::path path, std::uintmax_t limit)
    : m_path(std::move(path))
    , m_limit(limit)
    , m_state(std::make_unique<State>()) {
    const std::filesystem::path folder = m_path.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder);
        // Only a folder created here is narrowed to its owner; one that already existed keeps its
        // rights.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    m_state->open(m_path);
}

File::~File() {
    // The handler must let go of this object before its descriptor and state disappear.
    if (g_file.load() == this) {
        uninstallFile();
    }
    if (m_state->fd >= 0) {
        ::close(m_state->fd);
    }
}

void File::write(QtMsgType type, const char* category, const QString& text) {
    QByteArray out;
    const QByteArray stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    const QByteArray head = stamp + ' ' + letter(type) + ' ' +
                            (category != nullptr && *category != '\0' ? category : "default") +
                            ": ";
    // Every line of a message gets the full head, so "a\nb" becomes two entries with the same
    // time, letter and category.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        out += head + line.toUtf8() + '\n';
    }
    std::lock_guard guard(m_state->lock);
    // Rotates before the write that would pass the limit: at 950 of 1000 bytes, 50 more still fit
    // but 60 do not. An empty file is never rotated, so a message larger than the limit is written
    // whole.
    if (m_state->fd >= 0 && m_state->size > 0 && m_state->size + out.size() > m_limit) {
        ::close(m_state->fd);
        m_state->fd = -1;
        std::error_code ignored;
        // Replaces an earlier ".1", so one old log is kept. If the rename fails, the same file is
        // opened again with its real size, and the next write that is over the limit tries again.
        std::filesystem::rename(m_path, m_path.string() + ".1", ignored);
        try {
            m_state->open(m_path);
        } catch (const std::system_error&) {
            // The descriptor is still -1 here, so this message and later ones skip the file;
            // nothing is thrown into the code that logged.
            return;
        }
    }
    if (m_state->fd < 0) {
        return;
    }
    const char* data = out.constData();
    std::size_t left = std::size_t(out.size());
    // write may take only part of the data, so the loop goes on from where it stopped. An error
    // other than EINTR drops the rest of the message.
    while (left > 0) {
        const ssize_t n = ::write(m_state->fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        data += n;
        left -= std::size_t(n);
        m_state->size += std::uintmax_t(n);
    }
}

void installFile(File& file) {
    // Set before the handler is installed, so the first message it receives already finds the
    // file.
    g_file = &file;
    const QtMessageHandler previous = qInstallMessageHandler(writeToFile);
    // On a second call Qt returns writeToFile itself; storing that as the previous handler would
    // make it call itself without end.
    if (previous != writeToFile) {
        g_previous = previous;
    }
}

void uninstallFile() {
    // The earlier handler is put back before the pointers are cleared; a null one restores Qt's
    // default.
    qInstallMessageHandler(g_previous.load());
    g_file = nullptr;
    g_previous = nullptr;
}

} // namespace Log

} // namespace zin
