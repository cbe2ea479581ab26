// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/FileReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace zin::FileReveal {

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

// The folder's default handler; false when no application took it.
bool openWithDefaultHandler(const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

} // namespace

void showInFileManager(const std::filesystem::path& file, Outcome outcome) {
    // The fallback is the parent folder, because opening the file itself would start the
    // application for its type: for /a/clip.mp4 it is /a.
    show(QDBusConnection::sessionBus(), fileManagerService, QStringLiteral("ShowItems"), file,
         file.parent_path(), openWithDefaultHandler, std::move(outcome));
}

void showFolder(const std::filesystem::path& folder, Outcome outcome) {
    show(QDBusConnection::sessionBus(), fileManagerService, QStringLiteral("ShowFolders"), folder,
         folder, openWithDefaultHandler, std::move(outcome));
}

void show(const QDBusConnection& bus, const QString& service, const QString& method,
          const std::filesystem::path& item, const std::filesystem::path& fallback,
          std::function<bool(const std::filesystem::path& folder)> openFolder, Outcome outcome) {
    // Without a connection there is no reply to wait for, so the fallback runs at once and its
    // result is the outcome.
    if (!bus.isConnected()) {
        const bool opened = openFolder(fallback);
        if (outcome) {
            outcome(opened);
        }
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    // URIs on the bus are fully encoded (a space is %20), as file managers expect.
    const QString uri =
        QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(item.string())).toEncoded());
    // The method takes an array of URIs, so a single item still travels as a one-element list.
    call << QStringList{uri} << QString();
    // Activating a file manager the bus has to start can take a few seconds.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [watcher, fallback, openFolder = std::move(openFolder), outcome = std::move(outcome)] {
            // The opener runs only on an error reply or timeout; any normal reply already counts
            // as shown.
            const bool shown = !watcher->isError() || openFolder(fallback);
            // Deferred because the watcher is still emitting the signal that runs this lambda.
            watcher->deleteLater();
            if (outcome) {
                outcome(shown);
            }
        });
}

void showInFileManager(const QDBusConnection& bus, const QString& service,
                       const std::filesystem::path& file,
                       std::function<void(const std::filesystem::path& folder)> openFolder,
                       std::function<void()> settled) {
    // Adapts the simpler callbacks: this opener reports nothing, so its call counts as opened.
    show(
        bus, service, QStringLiteral("ShowItems"), file, file.parent_path(),
        [openFolder = std::move(openFolder)](const std::filesystem::path& folder) {
            openFolder(folder);
            return true;
        },
        [settled = std::move(settled)](bool) {
            // The wrapping lambda is never empty, so show's own check passes and an absent settled
            // has to be caught here.
            if (settled) {
                settled();
            }
        });
}

namespace {

// Opens file: addresses with xdg-open and watches how it ends.
class XdgOpen : public QObject {
    Q_OBJECT

public:
    std::function<void(const std::filesystem::path&)> failed;

public slots:
    void open(const QUrl& url) {
        const std::filesystem::path path = url.toLocalFile().toStdString();
        auto* process = new QProcess(this);
        auto report = [this, process, path](bool ok) {
            process->deleteLater();
            if (!ok && failed) {
                failed(path);
            }
        };
        connect(process, &QProcess::finished, this,
                [process, report](int code, QProcess::ExitStatus status) {
                    (void)process;
                    report(status == QProcess::NormalExit && code == 0);
                });
        connect(process, &QProcess::errorOccurred, this, [report](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                report(false);
            }
        });
        // xdg-open may run the application in its own place and stay until it ends: it
        // runs behind a shell of ours, so quitting ZinPlio (which ends the shell) leaves
        // the file manager open. The address is an argument, never part of the command.
        process->start(QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("xdg-open \"$1\" & wait $!"),
                        QStringLiteral("sh"), url.toString()});
    }
};

XdgOpen* xdgOpen() {
    static auto* handler = new XdgOpen;
    return handler;
}

} // namespace

void installDefaultHandlerCheck(std::function<void(const std::filesystem::path& path)> failed) {
    xdgOpen()->failed = std::move(failed);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), xdgOpen(), "open");
}

} // namespace zin::FileReveal

#include "FileReveal.moc"
