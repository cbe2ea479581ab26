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

// Answers ShowItems like a file manager and remembers what it was asked to show.
class StandInFileManager : public QDBusVirtualObject {
public:
    QStringList shown;
    QString startupId = QStringLiteral("unset");

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
            message.member() != QLatin1String("ShowItems") || message.arguments().size() != 2) {
            return false;
        }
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

} // namespace
} // namespace zin
