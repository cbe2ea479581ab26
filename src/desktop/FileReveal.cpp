#include "desktop/FileReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace zin::FileReveal {

void showInFileManager(const std::filesystem::path& file) {
    showInFileManager(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.FileManager1"),
                      file, [](const std::filesystem::path& folder) {
                          QDesktopServices::openUrl(
                              QUrl::fromLocalFile(QString::fromStdString(folder.string())));
                      });
}

void showInFileManager(const QDBusConnection& bus, const QString& service,
                       const std::filesystem::path& file,
                       std::function<void(const std::filesystem::path& folder)> openFolder,
                       std::function<void()> settled) {
    const std::filesystem::path folder = file.parent_path();
    if (!bus.isConnected()) {
        openFolder(folder);
        if (settled) {
            settled();
        }
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // URIs on the bus are fully encoded (a space is %20), as file managers expect.
    const QString uri =
        QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded());
    call << QStringList{uri} << QString();
    // Activating a file manager the bus has to start can take a few seconds.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [watcher, folder, openFolder = std::move(openFolder), settled = std::move(settled)] {
            if (watcher->isError()) {
                openFolder(folder);
            }
            watcher->deleteLater();
            if (settled) {
                settled();
            }
        });
}

} // namespace zin::FileReveal
