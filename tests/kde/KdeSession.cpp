// SPDX-License-Identifier: GPL-3.0-or-later
#include "kde/KdeSession.h"

#include "support/DesktopSession.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QtEndian>

#include <unistd.h>

#include <chrono>
#include <fstream>

namespace zin::test::kde {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The value the KDE portal keeps with a remembered screen cast: (suv), its backend's
// name, the layout's version, and the choice as bytes.
struct ScreenCastGrant {
    QString backend;
    uint version = 0;
    QDBusVariant choice;
};

// Writes the fields in the order of the signature (suv). The reading operator below must keep the
// same order, and registering the type with Qt's D-Bus module needs both.
QDBusArgument& operator<<(QDBusArgument& arg, const ScreenCastGrant& grant) {
    arg.beginStructure();
    arg << grant.backend << grant.version << grant.choice;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ScreenCastGrant& grant) {
    arg.beginStructure();
    arg >> grant.backend >> grant.version >> grant.choice;
    arg.endStructure();
    return arg;
}

} // namespace zin::test::kde

// The macro has to stand at global scope, which is why the namespace is closed and opened again
// around it. It comes before the first QVariant::fromValue of the type.
Q_DECLARE_METATYPE(zin::test::kde::ScreenCastGrant)

namespace zin::test::kde {

namespace {

// What Qt 5's QDataStream writes (big-endian): a string as its UTF-16 bytes after their
// count, a variant as its type, a null flag and its value.
void putUInt32(QByteArray& out, quint32 value) {
    // Swapped first, so that copying the memory gives the most significant byte first on any host:
    // 10 becomes 00 00 00 0a.
    const quint32 big = qToBigEndian(value);
    out.append(reinterpret_cast<const char*>(&big), 4);
}

void putString(QByteArray& out, const QString& text) {
    // The count is in bytes, two for each UTF-16 unit. "0x0" is written as 00 00 00 06, then 00 30
    // 00 78 00 30.
    putUInt32(out, quint32(text.size() * 2));
    for (const QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xff));
    }
}

void putVariantHeader(QByteArray& out, quint32 type) {
    putUInt32(out, type);
    out.append('\0'); // not null
}

// The KDE portal's remembered choice, a QVariantMap of Qt 5.15's QDataStream:
// {outputs: QVariantList of QString (a screen by its position, "0x0"), windows:
// QStringList of window ids}. A QMap is written from its last key to its first.
QByteArray choiceBytes(const QStringList& outputs, const QStringList& windows) {
    // These type numbers are part of the stored format: the reader decides from them how to decode
    // the bytes that follow.
    constexpr quint32 kQString = 10;
    constexpr quint32 kQVariantList = 9;
    constexpr quint32 kQStringList = 11;
    QByteArray out;
    // The number of map entries, which must match the two keys written below. For the one output
    // "0x0" and no windows the whole result is 73 bytes.
    putUInt32(out, 2);
    putString(out, QStringLiteral("windows"));
    putVariantHeader(out, kQStringList);
    putUInt32(out, quint32(windows.size()));
    for (const QString& window : windows) {
        putString(out, window);
    }
    putString(out, QStringLiteral("outputs"));
    putVariantHeader(out, kQVariantList);
    putUInt32(out, quint32(outputs.size()));
    for (const QString& output : outputs) {
        // Elements of a QVariantList are variants, so each carries its own type and null flag. The
        // window ids above are in a QStringList and are written as bare strings.
        putVariantHeader(out, kQString);
        putString(out, output);
    }
    return out;
}

// Waits up to 10 s. An error reply and a timeout both return false, and the store's error text is
// not passed on.
bool callStore(const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QDBusMessage callKWin(const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

} // namespace

std::optional<fs::path> session() {
    return sessionFolder("ZIN_KDE_SESSION");
}

// Lists the windows by having KWin run a small script and reading what it printed from KWin's log.
// Needs a running session, since the script and the log are in its folder. The windows come in the
// script's order; an empty result can also mean that the script did not load or its end mark did
// not appear in time.
std::vector<KWinWindow> kwinWindows() {
    // Gives each call in this process its own end mark and plugin name, so output left in the log
    // by an earlier call is not taken for this one's.
    static int serial = 0;
    const QString end = QStringLiteral("zinplio-windows-end %1").arg(++serial);
    const fs::path script = *session() / "list-windows.js";
    {
        // The inner block closes the stream, so the script is completely on disk before KWin is
        // told to load it.
        std::ofstream out(script);
        out << "var list = workspace.clientList();\n"
               "for (var i = 0; i < list.length; i++) {\n"
               "    var w = list[i];\n"
               "    var g = w.frameGeometry;\n"
               "    print('zinplio-window ' + w.internalId + ' ' + w.resourceClass + ' ' + g.x +\n"
               "          ' ' + g.y + ' ' + g.width + ' ' + g.height);\n"
               "}\n"
               "print('"
            << end.toStdString() << "');\n";
    }
    const QString plugin = QStringLiteral("zinplio-list-windows-%1").arg(serial);
    const QDBusMessage loaded =
        callKWin(QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
                 QStringLiteral("loadScript"), {QString::fromStdString(script.string()), plugin});
    std::vector<KWinWindow> windows;
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty()) {
        return windows;
    }
    // loadScript answers with a number that names the script's D-Bus object: 3 means the path
    // "/3".
    const int id = loaded.arguments().first().toInt();
    callKWin(QStringLiteral("/%1").arg(id), QStringLiteral("org.kde.kwin.Script"),
             QStringLiteral("run"), {});
    // KWin prints what the script prints into its log, "js: " first.
    QStringList lines;
    // Reads the whole log again at each try until a line equals the end mark. The result is not
    // checked: without the mark, indexOf below gives -1, the loop starts at -2 and no window is
    // added.
    waitFor(
        [&] {
            QFile log(QString::fromStdString((*session() / "log" / "kwin.log").string()));
            if (!log.open(QIODevice::ReadOnly)) {
                return false;
            }
            lines = QString::fromUtf8(log.readAll()).split('\n');
            return lines.contains(QStringLiteral("js: ") + end);
        },
        5s);
    callKWin(QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
             QStringLiteral("unloadScript"), {plugin});
    // This run's lines: those before its end mark, after the previous run's.
    const qsizetype last = lines.indexOf(QStringLiteral("js: ") + end);
    // Walks back from the end mark and stops at the first line that is not a window's, such as the
    // previous call's mark. Inserting at the front restores the printed order.
    for (qsizetype i = last - 1; i >= 0; --i) {
        const QStringList words = lines[i].split(' ', Qt::SkipEmptyParts);
        if (words.size() < 2 || words[1] != QStringLiteral("zinplio-window")) {
            break;
        }
        // "js:", the marker, the id, the class and four numbers make 8 words. A class that is
        // empty or contains a space changes the count, and that window is left out.
        if (words.size() == 8) {
            windows.insert(windows.begin(), {words[2], words[3], words[4].toInt(), words[5].toInt(),
                                             words[6].toInt(), words[7].toInt()});
        }
    }
    return windows;
}

// Stores a grant in two steps under one new token: the permission, then the remembered choice.
// Returns the token for the app to present, or an empty string if either call fails.
std::string grantScreenCast(const std::optional<QString>& windowID) {
    // The type must be registered before a grant can be put into a message; the static runs this
    // once per process.
    static const bool registered = [] {
        qDBusRegisterMetaType<ScreenCastGrant>();
        return true;
    }();
    (void)registered;
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString table = QStringLiteral("screencast");
    // The host's own applications (not a Flatpak) are the application "".
    if (!callStore(QStringLiteral("SetPermission"),
                   {table, true, token, QString(), QStringList{QStringLiteral("yes")}})) {
        return {};
    }
    // With an id the choice is that one window, otherwise the screen at position 0,0.
    const QByteArray choice =
        windowID ? choiceBytes({}, {*windowID}) : choiceBytes({QStringLiteral("0x0")}, {});
    const ScreenCastGrant grant{QStringLiteral("KDE"), 1, QDBusVariant(choice)};
    // SetValue takes a variant, so the structure is wrapped in a QDBusVariant; on its own it would
    // be sent as a plain (suv) and not fit the method's signature.
    if (!callStore(
            QStringLiteral("SetValue"),
            {table, true, token, QVariant::fromValue(QDBusVariant(QVariant::fromValue(grant)))})) {
        return {};
    }
    return token.toStdString();
}

// The host name contains the process id, as in org.kde.StatusNotifierHost-4242, so test programs
// running side by side do not collide. The name is claimed before the watcher is told of it, so
// the host it is given already exists on the bus.
bool registerTrayHost() {
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(::getpid());
    if (!bus.registerService(host)) {
        return false;
    }
    QDBusMessage registerHost =
        QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher,
                                       QStringLiteral("RegisterStatusNotifierHost"));
    registerHost << host;
    return bus.call(registerHost, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

} // namespace zin::test::kde
