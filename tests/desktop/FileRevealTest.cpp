// SPDX-License-Identifier: GPL-3.0-or-later
// Revealing a finished movie: the file manager's ShowItems call on the real session
// bus, answered by a stand-in file manager on a connection of its own, and the folder
// fallback when nobody answers.
#include "desktop/FileReveal.h"

#include "editor/EditorTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QUrl>

namespace zin {
namespace {

// Answers ShowItems and ShowFolders like a file manager and remembers what it was asked
// to show, and how.
class StandInFileManager : public QDBusVirtualObject {
public:
    QStringList shown;
    QStringList methods;
    QString startupId = QStringLiteral("unset");

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
            (message.member() != QLatin1String("ShowItems") &&
             message.member() != QLatin1String("ShowFolders")) ||
            message.arguments().size() != 2) {
            return false;
        }
        methods += message.member();
        shown += message.arguments().at(0).toStringList();
        startupId = message.arguments().at(1).toString();
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString& /*path*/) const override { return {}; }
};

TEST(FileRevealTest, AsksTheFileManagerToShowTheFileSelected) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        if (test::sessionBusExpected()) {
            FAIL() << "the session bus named in DBUS_SESSION_BUS_ADDRESS is not reachable";
        }
        GTEST_SKIP() << "no session bus";
    }
    QDBusConnection managerBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin-fm"));
    ASSERT_TRUE(managerBus.isConnected());
    StandInFileManager manager;
    ASSERT_TRUE(managerBus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                                 &manager));

    const std::filesystem::path file = "/tmp/some folder/ZinPlio 2024-03-05 14.07.09.mp4";
    std::vector<std::filesystem::path> opened;
    bool settled = false;
    FileReveal::showInFileManager(
        QDBusConnection::sessionBus(), managerBus.baseService(), file,
        [&](const std::filesystem::path& f) { opened.push_back(f); }, [&] { settled = true; });
    // Once the answer has been handled, whatever the call was going to do is done.
    ASSERT_TRUE(test::waitUntil([&] { return settled; }, 15000));
    ASSERT_EQ(manager.shown.size(), 1);
    // A file URI, spaces escaped, that names exactly this file.
    EXPECT_TRUE(manager.shown[0].startsWith("file:///tmp/some%20folder/"));
    EXPECT_EQ(QUrl(manager.shown[0]).toLocalFile().toStdString(), file.string());
    EXPECT_EQ(manager.startupId, QString());
    EXPECT_TRUE(opened.empty()); // answered: no folder opened as well

    // Nobody owns the name: the folder is opened instead.
    settled = false;
    FileReveal::showInFileManager(
        QDBusConnection::sessionBus(), QStringLiteral("org.zinplio.test.NoFileManager"), file,
        [&](const std::filesystem::path& f) { opened.push_back(f); }, [&] { settled = true; });
    ASSERT_TRUE(test::waitUntil([&] { return settled; }, 15000));
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{"/tmp/some folder"});
    EXPECT_EQ(manager.shown.size(), 1);

    managerBus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("standin-fm"));
}

// Revealing a movie and opening the recordings folder: the file manager first, then the
// folder's default handler, and an outcome that says when neither opened anything.
TEST(FileRevealTest, FileManagerThenDefaultHandlerThenAFailureTheCallerShows) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        if (test::sessionBusExpected()) {
            FAIL() << "the session bus named in DBUS_SESSION_BUS_ADDRESS is not reachable";
        }
        GTEST_SKIP() << "no session bus";
    }
    QDBusConnection managerBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin-fm2"));
    ASSERT_TRUE(managerBus.isConnected());
    StandInFileManager manager;
    ASSERT_TRUE(managerBus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                                 &manager));
    const QString nobody = QStringLiteral("org.zinplio.test.NoFileManager");
    const std::filesystem::path folder = "/tmp/ZinPlio";
    const std::filesystem::path movie = folder / "clip.mp4";

    const struct {
        const char* what;
        QString service;
        QString method;
        std::filesystem::path item;
        bool handlerOpens;
        std::vector<std::filesystem::path> handed; // to the default handler
        bool shown;
    } cases[] = {
        {"reveal, answered", managerBus.baseService(), "ShowItems", movie, false, {}, true},
        {"folder, answered", managerBus.baseService(), "ShowFolders", folder, false, {}, true},
        {"reveal, the handler opens", nobody, "ShowItems", movie, true, {folder}, true},
        {"folder, the handler opens", nobody, "ShowFolders", folder, true, {folder}, true},
        {"reveal, nothing opens", nobody, "ShowItems", movie, false, {folder}, false},
        {"folder, nothing opens", nobody, "ShowFolders", folder, false, {folder}, false},
    };
    for (const auto& c : cases) {
        manager.methods.clear();
        std::vector<std::filesystem::path> handed;
        std::vector<bool> outcomes;
        FileReveal::show(
            QDBusConnection::sessionBus(), c.service, c.method, c.item, folder,
            [&](const std::filesystem::path& f) {
                handed.push_back(f);
                return c.handlerOpens;
            },
            [&](bool shown) { outcomes.push_back(shown); });
        ASSERT_TRUE(test::waitUntil([&] { return !outcomes.empty(); }, 15000)) << c.what;
        EXPECT_EQ(outcomes, std::vector<bool>{c.shown}) << c.what;
        EXPECT_EQ(handed, c.handed) << c.what;
        const bool answered = c.service == managerBus.baseService();
        EXPECT_EQ(manager.methods, answered ? QStringList{c.method} : QStringList()) << c.what;
    }

    managerBus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("standin-fm2"));
}

} // namespace
} // namespace zin
