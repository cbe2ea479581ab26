// SPDX-License-Identifier: GPL-3.0-or-later
// Revealing a recording in the file manager over the real session bus, and the
// fallback to opening its folder when no file manager answers.
#include "desktop/FileManager.h"
#include "desktop/FileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zin {
namespace {

// Stands in for the desktop's file manager on the session bus.
class FileManagerService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Each call adds one entry holding its whole URI list, so one call with two URIs can be told
    // from two calls with one each.
    QList<QStringList> shown;
    QList<QStringList> folders;

public slots:
    // The bus reaches this slot by its name and parameter types: QStringList and QString make the
    // D-Bus signature "ass". Renaming it or changing a parameter would leave the caller without a
    // matching method.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown.push_back(uris);
    }
    void ShowFolders(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        folders.push_back(uris);
    }
};

// Receives what QDesktopServices would hand to the desktop for file: addresses.
class UrlSink : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by the name "open" given to setUrlHandler, so it has to stay a
    // slot taking a single QUrl.
    void open(const QUrl& url) { opened.push_back(url); }
};

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs the session bus";
        // The handler is process-wide. While it is set, openUrl on a file: address ends in the
        // sink instead of starting an application.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
    }
    // This runs before the sink member is destroyed, so the handler never outlives its receiver
    // and later tests start without it.
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    UrlSink sink;
};

TEST_F(FileManagerTest, RevealAsksTheFileManagerToShowTheFile) {
    // A named connection of its own, separate from sessionBus(), lets the service own a bus name
    // that this test can give up again.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm"));
    FileManagerService service;
    // The object goes on the bus before the name does, so whoever sees the name can already call
    // the object. ExportAllSlots is what makes the two slots callable.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &service,
                                   QDBusConnection::ExportAllSlots));
    // This fails when another process already owns the name, for example a file manager running in
    // the same session.
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    const std::filesystem::path file = "/tmp/ZinPlio/2026-12-16 09.00.00/video.mov";
    FileManager::reveal(file);
    // The service lives in this thread, so its slot runs only while the event loop turns. qWaitFor
    // turns it; a plain sleep would never deliver the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.shown.isEmpty(); }, 5000));
    // A URI as file managers expect it: fully encoded (the space is %20).
    EXPECT_EQ(service.shown.front(),
              QStringList{QString::fromUtf8(
                  QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded())});
    // Gives a late folder fallback time to arrive, so the empty sink below means more than "not
    // yet".
    QTest::qWait(50);
    EXPECT_TRUE(sink.opened.isEmpty());

    // The name and the object are given up before the local service is destroyed. The next test
    // also asserts that nobody owns the name.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm"));
}

TEST_F(FileManagerTest, WithoutAFileManagerTheFolderOpens) {
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.FileManager1")));
    const std::filesystem::path folder = "/tmp/ZinPlio/2026-12-16 09.00.00";
    FileManager::reveal(folder / "video.mov");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.opened.isEmpty(); }, 5000));
    // The handler gets the parent folder, not the file: for ".../2026-12-16 09.00.00/video.mov" it
    // is the address of ".../2026-12-16 09.00.00".
    EXPECT_EQ(sink.opened.front(), QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

TEST_F(FileManagerTest, TheRecordingsFolderOpensInTheFileManagerOrItsDefaultHandler) {
    const std::filesystem::path folder = "/tmp/ZinPlio recordings";
    std::vector<bool> outcomes;
    // Outcomes are collected in a list rather than a flag, so a second report would show up in the
    // comparison too.
    FileManager::openFolder(folder, [&](bool shown) { outcomes.push_back(shown); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 15000));
    // The outcome is true although no file manager has been registered yet: opening through the
    // handler counts as shown.
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_EQ(sink.opened,
              QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(folder.string()))});

    // A file manager on the bus gets the folder itself to show.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm2"));
    FileManagerService service;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &service,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // Without clearing, the first outcome would satisfy the next wait at once.
    outcomes.clear();
    FileManager::openFolder(folder, [&](bool shown) { outcomes.push_back(shown); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 15000));
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    // The folder arrives through ShowFolders as one call with one URI, unlike a recording, which
    // goes through ShowItems.
    EXPECT_EQ(service.folders,
              QList<QStringList>{{QString::fromUtf8(
                  QUrl::fromLocalFile(QString::fromStdString(folder.string())).toEncoded())}});
    // The one address is still that of the first half of the test.
    EXPECT_EQ(sink.opened.size(), 1) << "the handler is not asked as well";

    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm2"));
}

// The folder's default handler is xdg-open; where it finds no application for the folder
// it exits with an error, and the user is told instead of nothing happening.
TEST(DefaultHandlerCheck, AnXdgOpenThatFailsIsToldAndOneThatOpensIsNot) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const std::filesystem::path dir = bin.path().toStdString();
    {
        // The inner scope closes the stream before the script is run; Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream script(dir / "xdg-open");
        // The script appends its argument as a line to "asked" and exits with the number in "code"
        // at that moment, so the test changes the result by rewriting "code" alone.
        script << "#!/bin/sh\necho \"$1\" >> \"" << (dir / "asked").string() << "\"\nexit $(cat \""
               << (dir / "code").string() << "\")\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    // The folder goes in front so that this xdg-open is found first. The old PATH stays behind it
    // because the script needs cat.
    qputenv("PATH", QByteArray::fromStdString(dir.string()) + ":" + path);

    std::vector<std::filesystem::path> failures;
    FileReveal::installDefaultHandlerCheck(
        [&](const std::filesystem::path& p) { failures.push_back(p); });
    // Counts the runs of the script so far; before the first run the file is missing and the count
    // is 0.
    const auto asked = [&] {
        std::ifstream in(dir / "asked");
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            ++lines;
        }
        return lines;
    };
    const std::filesystem::path folder = "/tmp/ZinPlio recordings";
    std::ofstream(dir / "code") << 4; // no application for it
    // openUrl returns true even though the script exits with 4. The failure arrives later, through
    // the callback.
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return failures.size() == 1; }, 5000));
    EXPECT_EQ(failures, std::vector<std::filesystem::path>{folder});

    std::ofstream(dir / "code") << 0;
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))));
    // The second line proves that the script ran again, but it is written before the script exits.
    // The pause that follows leaves time for a failure report to come in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked() == 2; }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(failures.size(), 1u) << "an xdg-open that opened it is no failure";

    // The callback holds a reference to the local failures list, so the handler has to go before
    // the list does.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    qputenv("PATH", path);
}

} // namespace
} // namespace zin

#include "FileManagerTest.moc"
