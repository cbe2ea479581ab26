// SPDX-License-Identifier: GPL-3.0-or-later
// Global keys through the desktop's GlobalShortcuts portal, against a fake portal on the
// test's private session bus (CTest runs this binary under dbus-run-session with
// tests/portal/private-bus.conf).
#include "backends/portal/PortalShortcuts.h"
#include "app/GlobalHotKey.h"
#include "backends/portal/PortalScreenCaptureBackend.h"
#include "i18n/AppLanguage.h"
#include "i18n/Lang.h"
#include "portal/FakeShortcutsPortal.h"
#include "support/ScopedBackend.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zin {
namespace {

using test::FakeShortcutsPortal;

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
// An upper bound only: qWaitFor runs the event loop and returns as soon as its condition holds.
constexpr int kWaitMs = 10000;

// True on a bus where no portal runs and none can be started: never the desktop's own.
bool onPrivateBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A portal already holding the name would receive the calls meant for the fake, and the fake
    // could not claim it.
    if (!bus.isConnected() || bus.interface()->isServiceRegistered(kPortal)) {
        return false;
    }
    // A name can be unowned and still activatable, in which case a call to it would make the bus
    // start the real service. A failed query also counts as not private.
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           !reply.arguments().first().toStringList().contains(kPortal);
}

class PortalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(onPrivateBus()) << "run on a private session bus: ctest -R portal_shortcuts";
        // The shortcut's description is translated text, and a test below compares it with the
        // English wording.
        Lang::shared().setChoice(AppLanguage::en);
    }
    void TearDown() override { Lang::shared().setChoice(AppLanguage::system); }
};

using Press = std::pair<std::uint32_t, std::uint16_t>;

TEST_F(PortalShortcutsTest, NamesCombinationsInThePortalsTriggerNotation) {
    struct Case {
        std::uint32_t keysym;
        std::uint16_t modifiers;
        std::optional<std::string> trigger;
    };
    // The flags carry no order of their own, so the table fixes one: mod4 | shift on '7' must read
    // SHIFT+LOGO+7. Letters stay lower case, and an unsupported key or modifier yields no trigger
    // at all instead of a partial one.
    const Case cases[] = {
        {'r', KeyGrabber::control | KeyGrabber::mod1, "CTRL+ALT+r"},
        {'7', KeyGrabber::mod4 | KeyGrabber::shift, "SHIFT+LOGO+7"},
        {0xff0d, KeyGrabber::control, "CTRL+Return"},
        {' ', KeyGrabber::mod1, "ALT+space"},
        {0xff1b, 0, "Escape"},
        {0xffbe, KeyGrabber::control, std::nullopt}, // F1: not a key we name
        {'r', 1 << 1, std::nullopt},                 // Caps Lock is no modifier of a trigger
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortalShortcuts::triggerFor(c.keysym, c.modifiers), c.trigger)
            << "keysym " << c.keysym << " modifiers " << c.modifiers;
    }
}

TEST_F(PortalShortcutsTest, BindsThePreferredTriggerAndPassesOnOnlyItsOwnPresses) {
    FakeShortcutsPortal portal(true);
    PortalScreenCaptureBackend backend;
    EXPECT_TRUE(backend.abilities().globalKeys);

    std::vector<Press> presses;
    std::vector<Press> unbound;
    std::unique_ptr<KeyGrabber> grabber =
        backend.makeKeyGrabber([&presses](std::uint32_t keysym, std::uint16_t modifiers) {
            presses.emplace_back(keysym, modifiers);
        });
    ASSERT_NE(grabber, nullptr);
    grabber->setUnboundHandler([&unbound](std::uint32_t keysym, std::uint16_t modifiers) {
        unbound.emplace_back(keysym, modifiers);
    });
    constexpr std::uint16_t ctrlAlt = KeyGrabber::control | KeyGrabber::mod1;
    EXPECT_FALSE(grabber->grab(0xffbe, ctrlAlt)); // no trigger for F1
    ASSERT_TRUE(grabber->grab('r', ctrlAlt));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !portal.bindings().empty(); }, kWaitMs));
    ASSERT_EQ(portal.sessions().size(), 1u);
    const QString session = portal.sessions().front();
    // The shortcut goes with the session (all Plasma 5.27 reads) and with the binding.
    const FakeShortcutsPortal::Session created = portal.createdSessions().front();
    ASSERT_EQ(created.shortcuts.size(), 1u);
    EXPECT_EQ(created.shortcuts[0].id, QStringLiteral("toggle-recording"));
    EXPECT_EQ(created.shortcuts[0].properties.value(QStringLiteral("description")).toString(),
              QStringLiteral("Start or stop recording"));
    EXPECT_EQ(created.shortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+ALT+r"));
    const FakeShortcutsPortal::Binding binding = portal.bindings().front();
    EXPECT_EQ(binding.session, session);
    EXPECT_EQ(binding.parentWindow, QString());
    ASSERT_EQ(binding.shortcuts.size(), 1u);
    EXPECT_EQ(binding.shortcuts[0].id, QStringLiteral("toggle-recording"));
    EXPECT_EQ(binding.shortcuts[0].properties.value(QStringLiteral("description")).toString(),
              QStringLiteral("Start or stop recording"));
    EXPECT_EQ(binding.shortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+ALT+r"));

    // Signals of one sender arrive in the order sent: once the last press of each round
    // is handled, the ones before it have been read (and must have done nothing).
    struct Activation {
        QString session;
        QString id;
    };
    const QString otherSession = session + QStringLiteral("other");
    const Activation round[] = {
        {session, QStringLiteral("keys-CTRL+ALT+r")}, // not a name of ours
        {otherSession, QStringLiteral("toggle-recording")},
        {session, QStringLiteral("toggle-recording")},
    };
    for (const Activation& a : round) {
        portal.activate(a.session, a.id);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !presses.empty(); }, kWaitMs));
    EXPECT_EQ(presses, (std::vector<Press>{{'r', ctrlAlt}}));

    // A second combination binds both; after an ungrab, the first one's presses are
    // ignored.
    ASSERT_TRUE(grabber->grab('x', ctrlAlt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.bindings().size() == 2; }, kWaitMs));
    const FakeShortcutsPortal::Binding both = portal.bindings().back();
    EXPECT_EQ(both.session, session);
    ASSERT_EQ(both.shortcuts.size(), 2u);
    EXPECT_EQ(both.shortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+ALT+x"));
    EXPECT_EQ(both.shortcuts[1].id, QStringLiteral("toggle-recording"));
    grabber->ungrab('r', ctrlAlt);
    portal.activate(session, QStringLiteral("toggle-recording"));
    portal.activate(session, both.shortcuts[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses.size() >= 2; }, kWaitMs));
    EXPECT_EQ(presses, (std::vector<Press>{{'r', ctrlAlt}, {'x', ctrlAlt}}));
    EXPECT_TRUE(unbound.empty()) << "the portal listed every shortcut as bound";
}

// Plasma 5.27 binds only what CreateSession's options carry, says so in the session's
// answer, and its BindShortcuts binds nothing new (and opens System Settings): with the
// session's answer listing the shortcut, no binding is asked for.
TEST_F(PortalShortcutsTest, APortalThatBindsWithTheSessionIsNotAskedToBindAgain) {
    FakeShortcutsPortal portal(true, FakeShortcutsPortal::Behaviour::bindsWithTheSession);
    PortalScreenCaptureBackend backend;
    std::vector<Press> presses;
    std::vector<Press> unbound;
    std::unique_ptr<KeyGrabber> grabber =
        backend.makeKeyGrabber([&presses](std::uint32_t keysym, std::uint16_t modifiers) {
            presses.emplace_back(keysym, modifiers);
        });
    ASSERT_NE(grabber, nullptr);
    grabber->setUnboundHandler([&unbound](std::uint32_t keysym, std::uint16_t modifiers) {
        unbound.emplace_back(keysym, modifiers);
    });
    constexpr std::uint16_t ctrlAlt = KeyGrabber::control | KeyGrabber::mod1;
    ASSERT_TRUE(grabber->grab('r', ctrlAlt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portal.sessions().empty(); }, kWaitMs));
    const QString session = portal.sessions().front();
    // The press reaches the grabber once its session is known, so the answer has been
    // read by then.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            portal.activate(session, QStringLiteral("toggle-recording"));
            return QTest::qWaitFor([&] { return !presses.empty(); }, 200);
        },
        kWaitMs));
    EXPECT_EQ(presses.front(), Press('r', ctrlAlt));

    // A combination grabbed once the session is open can only go through BindShortcuts,
    // which binds nothing here: it is reported unbound, the first one is not.
    ASSERT_TRUE(grabber->grab('x', ctrlAlt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !unbound.empty(); }, kWaitMs));
    EXPECT_EQ(unbound, (std::vector<Press>{{'x', ctrlAlt}}));
    ASSERT_EQ(portal.bindings().size(), 1u) << "a binding was asked for the session's shortcut";
    EXPECT_EQ(portal.bindings().front().shortcuts.size(), 2u);
    EXPECT_EQ(portal.sessions().size(), 1u);
}

// Plasma keeps a session's shortcuts under the session's token, and a set whose session
// is gone keeps its keys: every launch opens its session under the same token.
TEST_F(PortalShortcutsTest, EveryLaunchOpensItsSessionUnderTheSameToken) {
    FakeShortcutsPortal portal(true, FakeShortcutsPortal::Behaviour::bindsWithTheSession);
    PortalScreenCaptureBackend backend;
    constexpr std::uint16_t ctrlAlt = KeyGrabber::control | KeyGrabber::mod1;
    for (std::size_t launch = 1; launch <= 2; ++launch) {
        std::unique_ptr<KeyGrabber> grabber =
            backend.makeKeyGrabber([](std::uint32_t, std::uint16_t) {});
        ASSERT_NE(grabber, nullptr);
        ASSERT_TRUE(grabber->grab('r', ctrlAlt));
        ASSERT_TRUE(QTest::qWaitFor([&] { return portal.sessions().size() == launch; }, kWaitMs));
    }
    const std::vector<QString> sessions = portal.sessions();
    EXPECT_NE(sessions[0], sessions[1]) << "two connections, two sessions";
    EXPECT_EQ(sessions[0].section('/', -1), sessions[1].section('/', -1));
}

// A desktop that binds nothing (an answer listing no shortcut, or a refusal): each
// combination is reported unbound once, and its grab still stands for a later answer.
TEST_F(PortalShortcutsTest, ShortcutsTheAnswerDoesNotListAreReportedUnboundOnce) {
    for (const auto behaviour : {FakeShortcutsPortal::Behaviour::bindsNothing,
                                 FakeShortcutsPortal::Behaviour::refusesToBind}) {
        SCOPED_TRACE(behaviour == FakeShortcutsPortal::Behaviour::bindsNothing ? "binds nothing"
                                                                               : "refuses");
        FakeShortcutsPortal portal(true, behaviour);
        PortalScreenCaptureBackend backend;
        std::vector<Press> unbound;
        std::unique_ptr<KeyGrabber> grabber =
            backend.makeKeyGrabber([](std::uint32_t, std::uint16_t) {});
        ASSERT_NE(grabber, nullptr);
        grabber->setUnboundHandler([&unbound](std::uint32_t keysym, std::uint16_t modifiers) {
            unbound.emplace_back(keysym, modifiers);
        });
        constexpr std::uint16_t ctrlAlt = KeyGrabber::control | KeyGrabber::mod1;
        ASSERT_TRUE(grabber->grab('r', ctrlAlt));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !unbound.empty(); }, kWaitMs));
        EXPECT_EQ(unbound, (std::vector<Press>{{'r', ctrlAlt}}));
        ASSERT_EQ(portal.bindings().size(), 1u);

        // Another combination: asked again with both, only the new one is reported.
        ASSERT_TRUE(grabber->grab('x', ctrlAlt));
        ASSERT_TRUE(QTest::qWaitFor([&] { return unbound.size() >= 2; }, kWaitMs));
        EXPECT_EQ(unbound, (std::vector<Press>{{'r', ctrlAlt}, {'x', ctrlAlt}}));
        ASSERT_EQ(portal.bindings().size(), 2u);
        EXPECT_EQ(portal.bindings().back().shortcuts.size(), 2u);
    }
}

// The application's Control-Alt-R (main.cpp's registration) on this backend, from the
// registration to its action.
TEST_F(PortalShortcutsTest, TheApplicationsHotKeyRunsItsActionOnEachPress) {
    FakeShortcutsPortal portal(true);
    // Installed backends live until the process ends.
    static PortalScreenCaptureBackend backend;
    test::ScopedBackend installed(backend);
    ASSERT_TRUE(ScreenCaptureBackend::shared().abilities().globalKeys);

    int runs = 0;
    std::unique_ptr<GlobalHotKey> hotKey = GlobalHotKey::make(
        15, GlobalHotKey::controlKey | GlobalHotKey::optionKey, [&runs] { ++runs; });
    ASSERT_NE(hotKey, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portal.bindings().empty(); }, kWaitMs));
    const FakeShortcutsPortal::Binding binding = portal.bindings().front();
    ASSERT_EQ(binding.shortcuts.size(), 1u);
    EXPECT_EQ(binding.shortcuts[0].id, QStringLiteral("toggle-recording"));
    EXPECT_EQ(binding.shortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+ALT+r"));

    for (int press = 1; press <= 2; ++press) {
        portal.activate(binding.session, QStringLiteral("toggle-recording"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return runs == press; }, kWaitMs)) << "press " << press;
    }

    // Registered again where the desktop now binds nothing: the registration's
    // `onUnbound` runs (the app then stops promising the key), once.
    int unboundRuns = 0;
    hotKey.reset();
    portal.setBehaviour(FakeShortcutsPortal::Behaviour::bindsNothing);
    hotKey = GlobalHotKey::make(
        15, GlobalHotKey::controlKey | GlobalHotKey::optionKey, [&runs] { ++runs; },
        [&unboundRuns] { ++unboundRuns; });
    ASSERT_NE(hotKey, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return unboundRuns == 1; }, kWaitMs));
    EXPECT_EQ(portal.bindings().size(), 2u);
    EXPECT_EQ(runs, 2);
}

// Covers both ways the interface can be absent: nobody owns the portal's name, or its owner
// answers GlobalShortcuts calls with an error.
TEST_F(PortalShortcutsTest, NoGrabberWithoutTheShortcutsPortal) {
    for (const bool portalRuns : {false, true}) {
        SCOPED_TRACE(portalRuns ? "a portal without GlobalShortcuts" : "no portal at all");
        std::optional<FakeShortcutsPortal> portal;
        if (portalRuns) {
            portal.emplace(false);
        }
        // A fresh backend for each round, so what the first one found out cannot carry over to the
        // second.
        PortalScreenCaptureBackend backend;
        EXPECT_FALSE(backend.abilities().globalKeys);
        // A null grabber, not one whose grabs fail, is how the caller learns that global keys are
        // unavailable.
        EXPECT_EQ(backend.makeKeyGrabber([](std::uint32_t, std::uint16_t) {}), nullptr);
    }
}

} // namespace
} // namespace zin
