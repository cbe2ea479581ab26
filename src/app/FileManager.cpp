/*
 * Shows a file in the desktop's file manager by asking it over the session bus to select the file,
 * and opens the containing folder through QDesktopServices when there is no bus or the call fails.
 * reveal returns before the answer arrives, so the fallback after a failed call runs later, from
 * the event loop.
 */
#include "app/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace zin::FileManager {

void reveal(const std::filesystem::path& file) {
    const QUrl fileUrl = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    const std::filesystem::path parent = file.parent_path();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl.toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(parent);
        return;
    }
    // Asynchronous: a file manager started on demand may take a while to answer, and the
    // main thread must not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // `parent` is captured by value because reveal has returned by the time this runs. The watcher
    // has no parent object and so ends itself, with deleteLater since it is still emitting the
    // signal.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [parent](QDBusPendingCallWatcher* w) {
                         if (w->isError()) {
                             openFolder(parent);
                         }
                         w->deleteLater();
                     });
}

void openFolder(const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

} // namespace zin::FileManager
