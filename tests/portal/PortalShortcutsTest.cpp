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

// Follows one grabber through a refused grab, a first binding, stray activations, a second binding
// and an ungrab; each stage relies on the state left by the one before.
TEST_F(PortalShortcutsTest, BindsThePreferredTriggerAndPassesOnOnlyItsOwnPresses) {
    FakeShortcutsPortal portal(true);
    PortalScreenCaptureBackend backend;
    EXPECT_TRUE(backend.abilities().globalKeys);

    std::vector<Press> presses;
    std::unique_ptr<KeyGrabber> grabber =
        backend.makeKeyGrabber([&presses](std::uint32_t keysym, std::uint16_t modifiers) {
            presses.emplace_back(keysym, modifiers);
        });
    ASSERT_NE(grabber, nullptr);
    constexpr std::uint16_t ctrlAlt = KeyGrabber::control | KeyGrabber::mod1;
    // A refused grab must leave nothing behind: the binding checked below holds a single shortcut.
    EXPECT_FALSE(grabber->grab(0xffbe, ctrlAlt)); // no trigger for F1
    ASSERT_TRUE(grabber->grab('r', ctrlAlt));

    // The bind call is recorded on the portal's thread, so the list is polled while events are
    // processed here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portal.bindings().empty(); }, kWaitMs));
    ASSERT_EQ(portal.sessions().size(), 1u);
    const QString session = portal.sessions().front();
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
    // Still a well-formed object path, but of a session the portal did not create.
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
    // The second call carries the whole set, not just the addition: 'x' is expected first and 'r'
    // second, still under the id it was bound with.
    const FakeShortcutsPortal::Binding both = portal.bindings().back();
    EXPECT_EQ(both.session, session);
    ASSERT_EQ(both.shortcuts.size(), 2u);
    EXPECT_EQ(both.shortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+ALT+x"));
    EXPECT_EQ(both.shortcuts[1].id, QStringLiteral("toggle-recording"));
    // The activation of 'r' goes first and that of 'x' second, so when 'x' shows up the other has
    // been read. A leaked press would put {'r', ctrlAlt} in second place.
    grabber->ungrab('r', ctrlAlt);
    portal.activate(session, QStringLiteral("toggle-recording"));
    portal.activate(session, both.shortcuts[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses.size() >= 2; }, kWaitMs));
    EXPECT_EQ(presses, (std::vector<Press>{{'r', ctrlAlt}, {'x', ctrlAlt}}));
}

// The application's Control-Alt-R (main.cpp's registration) on this backend, from the
// registration to its action.
TEST_F(PortalShortcutsTest, TheApplicationsHotKeyRunsItsActionOnEachPress) {
    // Started before the backend is used, since globalKeys is expected to be false while no portal
    // offers the interface.
    FakeShortcutsPortal portal(true);
    // Installed backends live until the process ends.
    static PortalScreenCaptureBackend backend;
    test::ScopedBackend installed(backend);
    ASSERT_TRUE(ScreenCaptureBackend::shared().abilities().globalKeys);

    int runs = 0;
    // The hot key is given as key code 15 with controlKey and optionKey; the checks below expect
    // it to reach the portal as CTRL+ALT+r.
    std::unique_ptr<GlobalHotKey> hotKey = GlobalHotKey::make(
        15, GlobalHotKey::controlKey | GlobalHotKey::optionKey, [&runs] { ++runs; });
    ASSERT_NE(hotKey, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portal.bindings().empty(); }, kWaitMs));
    const FakeShortcutsPortal::Binding binding = portal.bindings().front();
    ASSERT_EQ(binding.shortcuts.size(), 1u);
    EXPECT_EQ(binding.shortcuts[0].id, QStringLiteral("toggle-recording"));
    EXPECT_EQ(binding.shortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+ALT+r"));

    // Each press is awaited before the next is sent, so a failure names the press that went
    // unanswered.
    for (int press = 1; press <= 2; ++press) {
        portal.activate(binding.session, QStringLiteral("toggle-recording"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return runs == press; }, kWaitMs)) << "press " << press;
    }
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
