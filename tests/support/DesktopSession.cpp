// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/DesktopSession.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace zin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> sessionFolder(const char* variable) {
    const char* dir = std::getenv(variable);
    return dir != nullptr && *dir != 0 ? std::optional(fs::path(dir)) : std::nullopt;
}

fs::path programDir() {
    // Resolves the running executable itself, so the result depends on neither the working
    // directory nor argv[0]; this overload throws if the link cannot be read.
    return fs::read_symlink("/proc/self/exe").parent_path();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    // The last sleep can run past the limit, so a condition that came true during it still counts.
    // With a zero limit this is the only check.
    return condition();
}

QVariant property(const QString& service, const QString& path, const QString& interface,
                  const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
    // An error or a timeout is not a ReplyMessage; the empty check guards first() below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // Get wraps its value in a D-Bus variant. Structures and arrays come out of it still as a
    // QDBusArgument, which the tray readers below unpack.
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

TrayItem TrayItem::fromEntry(const QString& entry) {
    const qsizetype slash = entry.indexOf('/');
    if (slash < 0) {
        return TrayItem{entry, QStringLiteral("/StatusNotifierItem")};
    }
    // The slash stays with the path: ":1.42/org/item" gives ":1.42" and "/org/item".
    return TrayItem{entry.left(slash), entry.mid(slash)};
}

QVariant TrayItem::get(const QString& name) const {
    return property(service, path, QStringLiteral("org.kde.StatusNotifierItem"), name);
}

namespace {

// Reads an a(iiay) of pictures (width, height, ARGB32 bytes) from `arg`; the largest width
// of those whose bytes fit their size, 0 when there is none.
int readPixmaps(const QDBusArgument& arg) {
    int largest = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        arg.beginStructure();
        arg >> width >> height >> pixels;
        arg.endStructure();
        // Four bytes a pixel: a 22 x 22 picture needs 1936. Widening before multiplying keeps
        // large sizes from overflowing int.
        if (pixels.size() == qsizetype(width) * height * 4) {
            largest = std::max(largest, width);
        }
    }
    arg.endArray();
    return largest;
}

} // namespace

QString TrayItem::toolTipTitle() const {
    const QVariant value = get(QStringLiteral("ToolTip"));
    if (!value.canConvert<QDBusArgument>()) {
        return {};
    }
    // Const selects the reading overloads of beginStructure and endStructure; the non-const ones
    // are for writing.
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString icon;
    QString title;
    QString text;
    arg.beginStructure();
    arg >> icon;
    // Called only to move the read position past the pictures, since fields must be read in order;
    // the width is dropped.
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return title;
}

int TrayItem::iconWidth() const {
    const QVariant value = get(QStringLiteral("IconPixmap"));
    if (!value.canConvert<QDBusArgument>()) {
        return 0;
    }
    return readPixmaps(value.value<QDBusArgument>());
}

QStringList registeredTrayItems() {
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    // The watcher uses one name for both service and interface. An invalid property converts to an
    // empty list.
    return property(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher,
                    QStringLiteral("RegisteredStatusNotifierItems"))
        .toStringList();
}

} // namespace zin::test
