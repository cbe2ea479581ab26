// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Bundle.h"
#include "base/UserDefaults.h"
#include "i18n/Lang.h"
#include "update/FeedServer.h"
#include "update/UpdateAlert.h"
#include "update/UpdateBanner.h"
#include "update/UpdateCheckButton.h"
#include "update/UpdateChecker.h"
#include "update/UpdateMenu.h"
#include "update/UpdateTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zin {
namespace {

using test::feedPath;
using test::FeedServer;
using test::runCheck;
using test::serveSigned;
using test::SigningKey;
using Available = UpdateChecker::Available;

// Build 13 is above the 12 that infoFor() reports, so a check of this feed makes an update
// available.
const QByteArray newerFeed =
    R"({"apps":[{"id":"zinplio","versions":[{"version":"1.3","build":13}]}]})";
// Version 1.2, build 12, is exactly what infoFor() reports, so a manual check ends with the
// up-to-date message.
const QByteArray sameFeed =
    R"({"apps":[{"id":"zinplio","versions":[{"version":"1.2","build":12}]}]})";
// Passed to setAvailable() to put the widgets in the update state without a check. It matches what
// newerFeed announces.
const Available newer{"1.3", 13, {}};

// Records the addresses handed to the desktop's browser.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Handlers are registered per scheme for the whole process. While this object lives,
    // QDesktopServices::openUrl() calls open() for these schemes and starts no browser. Keep one
    // instance at a time: a second would take over both schemes, and destroying either would
    // unregister them.
    OpenedUrls() {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~OpenedUrls() override {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    std::vector<QUrl> urls;
public slots:
    // Qt calls this by the name "open" given at registration, so it must stay a slot taking one
    // QUrl.
    void open(const QUrl& url) { urls.push_back(url); }
};

// What a modal alert showed, and the answer given to it.
struct SeenAlert {
    QString text;
    QString informativeText;
    // Button titles in the order QMessageBox lists them.
    QStringList buttons;
};

// Answers the next application-modal alert by clicking the button titled `answer`
// (or its only button when `answer` is empty), recording what it showed.
class AlertAnswerer : public QObject {
public:
    // Polling starts here, every 20 ms, so build the object before the call that raises the alert.
    // The timer fires from whichever event loop is running, including the one a blocking wait
    // spins.
    explicit AlertAnswerer(QString answer)
        : m_answer(std::move(answer)) {
        connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
        m_poll.start(20);
    }
    // Empty until an alert has been found, so tests also use it as the sign that one appeared.
    const std::optional<SeenAlert>& seen() const { return m_seen; }

private:
    // Handles one alert at most: the timer stops on the first visible message box, and a second
    // alert needs a new answerer.
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The cast gives null both when nothing is modal and when the modal widget is no message
        // box. Either way the next tick tries again.
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        SeenAlert seen{box->text(), box->informativeText(), {}};
        QAbstractButton* target = nullptr;
        // Titles must match exactly, so the answer has to be in the language the alert is shown
        // in.
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons << button->text();
            if (button->text() == m_answer) {
                target = button;
            }
        }
        // With an empty answer and two or more buttons nothing is picked here, and the alert is
        // rejected below.
        if (m_answer.isEmpty() && box->buttons().size() == 1) {
            target = box->buttons().front();
        }
        // Recorded and stopped before answering, because the click can run further code and event
        // handling during which another tick would poll again.
        m_seen = seen;
        m_poll.stop();
        if (target != nullptr) {
            target->click();
        } else {
            // Closing an alert that lacks the expected button lets the waiting test go on and fail
            // on its expectations instead of hanging.
            box->reject();
        }
    }

    QString m_answer;
    QTimer m_poll;
    std::optional<SeenAlert> m_seen;
};

// Texts in menu order, so one comparison covers wording, order and number of items.
QStringList titles(const QMenu& menu) {
    QStringList result;
    for (const QAction* action : menu.actions()) {
        result << action->text();
    }
    return result;
}

// Members are destroyed in reverse order, so m_checker, declared last, goes before the store and
// network manager it was given. Keep it last.
class UpdateUiTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.isListening());
        Lang::shared().setChoice(AppLanguage::vi);
        UpdateChecker::Timing timing;
        // An hour keeps a second periodic check out of a test's run, which the request count in
        // the editor alert test relies on. The five-second request timeout is shorter than the
        // ten-second waits for a check's result.
        timing.interval = std::chrono::hours(1);
        timing.requestTimeout = std::chrono::seconds(5);
        m_store = &m_defaults.fresh();
        m_checker = std::make_unique<UpdateChecker>(test::infoFor(m_server, m_key), m_network,
                                                    *m_store, timing);
    }
    void TearDown() override { Lang::shared().setChoice(AppLanguage::vi); }

    FeedServer m_server;
    SigningKey m_key;
    QNetworkAccessManager m_network;
    test::ScratchDefaults m_defaults;
    UserDefaults* m_store = nullptr; // what m_checker remembers
    std::unique_ptr<UpdateChecker> m_checker;
};

// The shared checker reads the application bundle; a build without a feed address
// (the default configuration) has the feature switched off.
TEST_F(UpdateUiTest, SharedCheckerUsesTheBundle) {
    UpdateChecker& shared = UpdateChecker::shared();
    EXPECT_EQ(&shared, &UpdateChecker::shared());
    EXPECT_EQ(shared.appName(), Bundle::main().infoString("CFBundleName").value_or("Zin"));
    EXPECT_EQ(shared.currentVersion(), Bundle::main().infoString("CFBundleShortVersionString"));
    const auto address = Bundle::main().infoString("ZinUpdateFeedURL");
    // An empty address counts as none. With a real one the expectations below would not hold, so
    // the test is skipped.
    if (address && !address->empty()) {
        GTEST_SKIP() << "this build has a feed address";
    }
    EXPECT_EQ(shared.feedURL(), std::nullopt);
    shared.start();
    EXPECT_FALSE(shared.isLoopRunning());
    QMenu menu;
    UpdateMenu::addItems(menu);
    EXPECT_EQ(titles(menu), QStringList{"Kiểm tra cập nhật…"});
    AlertAnswerer ok("");
    // The check item is last in the menu, whether or not an update item precedes it.
    menu.actions().back()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ok.seen().has_value(); }, 10000));
    EXPECT_EQ(ok.seen()->informativeText, "Chưa cấu hình địa chỉ kiểm tra cập nhật.");
    EXPECT_EQ(shared.message(), std::nullopt);
}

TEST_F(UpdateUiTest, DownloadPageOpensInTheBrowser) {
    OpenedUrls opened;
    m_checker->openDownloadPage();
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0], m_checker->downloadPageURL());
    // The expected page sits beside the feed: /updates/feed.json gives /updates/apps/zinplio/, and
    // the query carries the installed version, 1.2.
    EXPECT_EQ(opened.urls[0].path().toStdString(), "/updates/apps/zinplio/");
    EXPECT_EQ(opened.urls[0].query().toStdString(), "installed=zinplio:1.2");

    UpdateChecker noFeed(QJsonObject{{"CFBundleName", "ZinPlio"}}, m_network, m_defaults.fresh());
    // The recorder is still registered, so an address opened here would raise the count to 2.
    noFeed.openDownloadPage();
    EXPECT_EQ(opened.urls.size(), 1u);
}

// Each block fills a new menu after the state has changed, so the titles show what addItems()
// makes of the checker and language at that moment.
TEST_F(UpdateUiTest, MenuItemsFollowAvailabilityAndLanguage) {
    {
        QMenu menu;
        UpdateMenu::addItems(menu, *m_checker);
        EXPECT_EQ(titles(menu), QStringList{"Kiểm tra cập nhật…"});
    }
    m_checker->setAvailable(newer);
    {
        QMenu menu;
        UpdateMenu::addItems(menu, *m_checker);
        EXPECT_EQ(titles(menu),
                  (QStringList{"Đã có ZinPlio 1.3. Bấm để tải về.", "Kiểm tra cập nhật…"}));
        ASSERT_EQ(menu.actions().size(), 2);
        EXPECT_FALSE(menu.actions()[0]->icon().isNull());

        OpenedUrls opened;
        menu.actions()[0]->trigger();
        ASSERT_EQ(opened.urls.size(), 1u);
        EXPECT_EQ(opened.urls[0], m_checker->downloadPageURL());
    }
    Lang::shared().setChoice(AppLanguage::en);
    {
        QMenu menu;
        UpdateMenu::addItems(menu, *m_checker);
        EXPECT_EQ(titles(menu), (QStringList{"ZinPlio 1.3 is available. Click to download.",
                                             "Check for Updates…"}));
    }
}

// The tray's check shows the announcement with "download" and "not now"; only
// "download" opens the page.
TEST_F(UpdateUiTest, MenuCheckAnnouncesANewerBuild) {
    serveSigned(m_server, m_key, newerFeed);
    OpenedUrls opened;
    {
        AlertAnswerer later("Để sau");
        // The wait spins an event loop, which lets the answerer's timer fire and click while this
        // line blocks.
        QCoro::waitFor(UpdateMenu::checkAndReport(*m_checker));
        ASSERT_TRUE(later.seen());
        EXPECT_EQ(later.seen()->text, "Cập nhật");
        EXPECT_EQ(later.seen()->informativeText, "Đã có ZinPlio 1.3\nBạn đang dùng bản 1.2.");
        EXPECT_TRUE(later.seen()->buttons.contains("Tải bản mới"));
        EXPECT_TRUE(later.seen()->buttons.contains("Để sau"));
        EXPECT_EQ(later.seen()->buttons.size(), 2);
        EXPECT_TRUE(opened.urls.empty());
    }
    {
        // Started from the menu item, as the user does.
        QMenu menu;
        // The first check left the update available, so this menu starts with the update item and
        // back() is still the check.
        UpdateMenu::addItems(menu, *m_checker);
        AlertAnswerer download("Tải bản mới");
        menu.actions().back()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return download.seen().has_value(); }, 10000));
        ASSERT_EQ(opened.urls.size(), 1u);
        EXPECT_EQ(opened.urls[0], m_checker->downloadPageURL());
    }
    // A newer build is announced from the available update, so no message is left for another
    // alert to repeat.
    EXPECT_EQ(m_checker->message(), std::nullopt);
}

TEST_F(UpdateUiTest, MenuCheckShowsTheMessageOnceWithTheDefaultButton) {
    struct Case {
        const char* name;
        bool configured;
        QString informative;
    };
    const Case cases[] = {
        {"no feed address", false, "Chưa cấu hình địa chỉ kiểm tra cập nhật."},
        {"up to date", true, "Bạn đang dùng bản mới nhất (1.2)."},
    };
    serveSigned(m_server, m_key, sameFeed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject info = test::infoFor(m_server, m_key);
        if (!c.configured) {
            // Only this key differs between the cases, so the address alone decides which text
            // appears.
            info.remove("ZinUpdateFeedURL");
        }
        UpdateChecker checker(info, m_network, m_defaults.fresh());
        AlertAnswerer ok("");
        QCoro::waitFor(UpdateMenu::checkAndReport(checker));
        ASSERT_TRUE(ok.seen());
        EXPECT_EQ(ok.seen()->text, "Cập nhật");
        EXPECT_EQ(ok.seen()->informativeText, c.informative);
        EXPECT_EQ(ok.seen()->buttons.size(), 1);
        // Showing the alert uses up the message, so the editor's alert would not show it again.
        EXPECT_EQ(checker.message(), std::nullopt);
    }
}

// An earlier announcement wins over a failure of the check just made, whose text is
// dropped without being shown.
TEST_F(UpdateUiTest, MenuCheckAnnouncesEarlierUpdateWhenTheCheckFails) {
    // The 500 answer makes the check fail, while the update set next stands for one found earlier.
    m_server.set(feedPath, {500, "down", false});
    m_checker->setAvailable(newer);
    AlertAnswerer later("Để sau");
    QCoro::waitFor(UpdateMenu::checkAndReport(*m_checker));
    ASSERT_TRUE(later.seen());
    EXPECT_EQ(later.seen()->informativeText, "Đã có ZinPlio 1.3\nBạn đang dùng bản 1.2.");
    EXPECT_EQ(m_checker->message(), std::nullopt);
    // A failed check must leave the earlier finding in place.
    EXPECT_EQ(m_checker->available(), newer);
}

TEST_F(UpdateUiTest, BannerShowsOnlyWhileAnUpdateIsAvailable) {
    UpdateBanner banner(*m_checker);
    EXPECT_TRUE(banner.isHidden());

    m_checker->setAvailable(newer);
    EXPECT_FALSE(banner.isHidden());
    // The children are found by object name. Renaming one in the banner gives null here, which the
    // assertion catches before any use.
    auto* title = banner.findChild<QLabel*>("updateBannerTitle");
    auto* subtitle = banner.findChild<QLabel*>("updateBannerSubtitle");
    auto* download = banner.findChild<QPushButton*>("updateBannerDownload");
    ASSERT_TRUE(title && subtitle && download);
    EXPECT_EQ(title->text(), "Đã có ZinPlio 1.3");
    EXPECT_EQ(subtitle->text(), "Bạn đang dùng bản 1.2.");
    EXPECT_EQ(download->text(), "Tải bản mới");

    // The pointers found above are read again, so the banner has to change its texts in place and
    // not rebuild its children.
    Lang::shared().setChoice(AppLanguage::en);
    EXPECT_EQ(title->text(), "ZinPlio 1.3 is available");
    EXPECT_EQ(subtitle->text(), "You’re using version 1.2.");
    EXPECT_EQ(download->text(), "Download Update");

    OpenedUrls opened;
    download->click();
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0], m_checker->downloadPageURL());

    m_checker->setAvailable(std::nullopt);
    EXPECT_TRUE(banner.isHidden());
}

// A build the system's package manager updates offers no check of its own, even with a
// feed address: no menu item, no button, no periodic check.
TEST_F(UpdateUiTest, ABuildUpdatedByTheSystemOffersNoCheck) {
    QJsonObject info = test::infoFor(m_server, m_key);
    ASSERT_FALSE(info.value("ZinUpdateFeedURL").toString().isEmpty());
    info.insert("ZinUpdatesBySystem", true);
    UpdateChecker bySystem(info, m_network, m_defaults.fresh());
    QMenu menu;
    UpdateMenu::addItems(menu, bySystem);
    EXPECT_TRUE(menu.actions().isEmpty());
    // Both buttons in a shown window: only the one of the usual build shows.
    QWidget window;
    auto* none = new UpdateCheckButton(bySystem, &window);
    auto* usual = new UpdateCheckButton(*m_checker, &window);
    window.show();
    EXPECT_FALSE(none->isVisible());
    EXPECT_TRUE(usual->isVisible());
    bySystem.start();
    EXPECT_FALSE(bySystem.isLoopRunning());
    // The same feed without the mark has its item.
    UpdateMenu::addItems(menu, *m_checker);
    EXPECT_EQ(titles(menu), QStringList{"Kiểm tra cập nhật…"});
}

// The editor's button starts a manual check: a newer build reaches the banner, an
// up-to-date answer arrives as the message.
TEST_F(UpdateUiTest, CheckButtonRunsAManualCheck) {
    UpdateCheckButton button(*m_checker);
    UpdateBanner banner(*m_checker);
    EXPECT_EQ(button.text(), "Kiểm tra cập nhật…");
    Lang::shared().setChoice(AppLanguage::en);
    EXPECT_EQ(button.text(), "Check for Updates…");

    serveSigned(m_server, m_key, newerFeed);
    // The click only starts the check; the wait below runs the event loop until the answer
    // arrives.
    button.click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_checker->available().has_value(); }, 10000));
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(m_checker->message(), std::nullopt);

    // Forget build 13: a store that saw it would refuse this feed as an older one
    // served again, and this test is about the button's up-to-date answer.
    m_store->removeObject(UpdateChecker::newestSeenBuildKey);
    // The signature covers the feed's bytes, so both are replaced together; the old signature
    // would not match the new feed.
    serveSigned(m_server, m_key, sameFeed);
    button.click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_checker->message().has_value(); }, 10000));
    EXPECT_EQ(m_checker->message(), "You’re using the latest version (1.2).");
    // The up-to-date answer also clears the available update, which hides the banner again.
    EXPECT_TRUE(banner.isHidden());
}

TEST_F(UpdateUiTest, EditorAlertShowsTheMessageUntilDismissed) {
    // The periodic check that starts once the host is shown reads this feed. It finds the same
    // build, so it adds no text of its own to the messages set by hand.
    serveSigned(m_server, m_key, sameFeed);
    QWidget host;
    UpdateAlert* alert = UpdateAlert::attach(host, *m_checker);
    // Each finished check sets `available`: this counts the periodic checks that ended.
    QSignalSpy checksEnded(m_checker.get(), &UpdateChecker::availableChanged);

    // A message that arrives while the host is hidden waits for it.
    m_checker->setMessage("Một");
    EXPECT_EQ(alert->visibleAlert(), nullptr);
    // The periodic loop is tied to the host being shown: attaching alone does not start it.
    EXPECT_FALSE(m_checker->isLoopRunning());

    host.show();
    EXPECT_TRUE(m_checker->isLoopRunning());
    ASSERT_NE(alert->visibleAlert(), nullptr);
    EXPECT_EQ(alert->visibleAlert()->text(), "Cập nhật");
    EXPECT_EQ(alert->visibleAlert()->informativeText(), "Một");
    ASSERT_EQ(alert->visibleAlert()->buttons().size(), 1);

    alert->visibleAlert()->buttons().front()->click();
    // Dismissing clears the checker's message at once, but the box itself may go later, hence the
    // wait that follows.
    EXPECT_EQ(m_checker->message(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert->visibleAlert() == nullptr; }, 5000));

    // Cleared elsewhere (the tray's alert): the editor's alert goes away.
    m_checker->setMessage("Hai");
    ASSERT_NE(alert->visibleAlert(), nullptr);
    EXPECT_EQ(alert->visibleAlert()->informativeText(), "Hai");
    m_checker->setMessage(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert->visibleAlert() == nullptr; }, 5000));

    // Rejecting it (what Escape and the close button do) dismisses it too.
    m_checker->setMessage("Ba");
    ASSERT_NE(alert->visibleAlert(), nullptr);
    alert->visibleAlert()->reject();
    EXPECT_EQ(m_checker->message(), std::nullopt);
    // The periodic check started on show ends without a message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return checksEnded.count() >= 1; }, 10000));
    // One signature request means one check ran during the whole test.
    EXPECT_EQ(m_server.requests(test::signaturePath), 1);
    EXPECT_EQ(m_checker->available(), std::nullopt);
    // A periodic check that finds nothing new stays silent, whereas the button's manual check
    // reports being up to date.
    EXPECT_EQ(m_checker->message(), std::nullopt);
}

} // namespace
} // namespace zin

#include "UpdateUiTest.moc"
