// SPDX-License-Identifier: GPL-3.0-or-later
// The global hot key against the real X server: grabs, presses sent with XTest, and
// grabs held by another client.
#include "app/GlobalHotKey.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <memory>

namespace zin {
namespace {

constexpr std::uint32_t keyR = 15;
constexpr std::uint32_t keyT = 17;
constexpr std::uint32_t controlOption = GlobalHotKey::controlKey | GlobalHotKey::optionKey;
constexpr xcb_keysym_t controlL = 0xffe3;
constexpr xcb_keysym_t altL = 0xffe9;
constexpr xcb_keysym_t shiftL = 0xffe1;

// Another X client: sends key presses through XTest and takes grabs of its own.
class OtherClient {
public:
    OtherClient()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_connection.get()) == 0) {
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
            m_symbols.reset(xcb_key_symbols_alloc(m_connection.get()));
        }
    }
    bool ok() const { return m_symbols != nullptr; }

    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols.get(), keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    }

    // Presses the keys in order, then releases them in reverse order.
    void press(std::initializer_list<xcb_keysym_t> keys) {
        hold(keys);
        release(keys);
    }
    // Presses the keys in order and keeps them down.
    void hold(std::initializer_list<xcb_keysym_t> keys) {
        for (xcb_keysym_t k : keys) {
            xcb_test_fake_input(m_connection.get(), XCB_KEY_PRESS, keycode(k), XCB_CURRENT_TIME,
                                XCB_NONE, 0, 0, 0);
        }
        xcb_flush(m_connection.get());
    }
    // Releases the keys in reverse order.
    void release(std::initializer_list<xcb_keysym_t> keys) {
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
            xcb_test_fake_input(m_connection.get(), XCB_KEY_RELEASE, keycode(*it), XCB_CURRENT_TIME,
                                XCB_NONE, 0, 0, 0);
        }
        xcb_flush(m_connection.get());
    }

    // Whether the server lets this client grab the combination (BadAccess: no).
    bool grab(xcb_keysym_t keysym, std::uint16_t modifiers) {
        xcb_generic_error_t* error = xcb_request_check(
            m_connection.get(),
            xcb_grab_key_checked(m_connection.get(), 1, m_root, modifiers, keycode(keysym),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool granted = error == nullptr;
        std::free(error);
        return granted;
    }
    void ungrab(xcb_keysym_t keysym, std::uint16_t modifiers) {
        xcb_ungrab_key(m_connection.get(), keycode(keysym), m_root, modifiers);
        xcb_flush(m_connection.get());
    }

private:
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    struct FreeSymbols {
        void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
    std::unique_ptr<xcb_key_symbols_t, FreeSymbols> m_symbols;
    xcb_window_t m_root = 0;
};

constexpr std::uint16_t controlMod1 = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

class GlobalHotKeyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(other.ok()) << "needs the X display"; }
    OtherClient other;
};

TEST_F(GlobalHotKeyTest, ControlOptionRRunsTheActionOnTheMainThread) {
    int presses = 0;
    QThread* thread = nullptr;
    auto hotKey = GlobalHotKey::make(keyR, controlOption, [&] {
        ++presses;
        thread = QThread::currentThread();
    });
    ASSERT_NE(hotKey, nullptr);
    other.press({controlL, altL, 'r'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 5000));
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    // R alone, or with another modifier as well, is not the shortcut.
    other.press({'r'});
    other.press({controlL, altL, shiftL, 'r'});
    other.press({controlL, altL, 'r'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses == 2; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(presses, 2);
}

// Sets the server's keyboard auto-repeat (delay and rate) for the life of the object;
// the default comes back at the end.
class RepeatRate {
public:
    RepeatRate(int delayMs, int perSecond) {
        m_ok = QProcess::execute(QStringLiteral("xset"),
                                 {QStringLiteral("r"), QStringLiteral("on"), QStringLiteral("r"),
                                  QStringLiteral("rate"), QString::number(delayMs),
                                  QString::number(perSecond)}) == 0;
    }
    ~RepeatRate() {
        QProcess::execute(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate")});
    }
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

TEST_F(GlobalHotKeyTest, HoldingTheCombinationPastTheRepeatDelayActsOnce) {
    RepeatRate repeat(50, 50);
    ASSERT_TRUE(repeat.ok()) << "xset could not set the repeat rate";
    int presses = 0;
    auto hotKey = GlobalHotKey::make(keyR, controlOption, [&] { ++presses; });
    ASSERT_NE(hotKey, nullptr);
    other.hold({controlL, altL, 'r'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses >= 1; }, 5000));
    // Held for ten times the repeat delay: the server repeats the press meanwhile.
    QTest::qWait(500);
    other.release({controlL, altL, 'r'});
    // A fresh press after the release is a new action. Presses are handled in the order
    // the server sent them, so once it has acted every repeat of the hold has been read.
    other.press({controlL, altL, 'r'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses >= 2; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(presses, 2);
}

TEST_F(GlobalHotKeyTest, AnotherClientCannotTakeAHeldCombinationUntilItIsReleased) {
    auto hotKey = GlobalHotKey::make(keyR, controlOption, [] {});
    ASSERT_NE(hotKey, nullptr);
    EXPECT_FALSE(other.grab('r', controlMod1));
    EXPECT_FALSE(other.grab('r', controlMod1 | XCB_MOD_MASK_2)); // with Num Lock on
    // The same process cannot register it twice either.
    EXPECT_EQ(GlobalHotKey::make(keyR, controlOption, [] {}), nullptr);
    hotKey.reset();
    EXPECT_TRUE(other.grab('r', controlMod1));
    other.ungrab('r', controlMod1);
}

TEST_F(GlobalHotKeyTest, RefusedWhileAnotherClientHoldsItYetTheIdentifierIsUsedUp) {
    ASSERT_TRUE(other.grab('r', controlMod1));
    const std::uint32_t first = GlobalHotKey::nextID();
    EXPECT_EQ(GlobalHotKey::make(keyR, controlOption, [] {}), nullptr);
    auto second = GlobalHotKey::make(keyT, controlOption, [] {});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id(), first + 1);
    // The refused registration kept none of the lock variants it did get.
    other.ungrab('r', controlMod1);
    EXPECT_TRUE(other.grab('r', controlMod1 | XCB_MOD_MASK_LOCK));
    other.ungrab('r', controlMod1 | XCB_MOD_MASK_LOCK);
}

TEST_F(GlobalHotKeyTest, EachRegistrationCallsOnlyItsOwnAction) {
    int r = 0;
    int t = 0;
    auto hotR = GlobalHotKey::make(keyR, controlOption, [&] { ++r; });
    auto hotT = GlobalHotKey::make(keyT, controlOption | GlobalHotKey::shiftKey, [&] { ++t; });
    ASSERT_NE(hotR, nullptr);
    ASSERT_NE(hotT, nullptr);
    EXPECT_EQ(hotT->id(), hotR->id() + 1);
    other.press({controlL, altL, shiftL, 't'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return t == 1; }, 5000));
    EXPECT_EQ(r, 0);
    other.press({controlL, altL, 'r'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return r == 1; }, 5000));
    EXPECT_EQ(t, 1);
}

TEST_F(GlobalHotKeyTest, PressForAnEndedRegistrationDoesNothing) {
    int presses = 0;
    auto hotKey = GlobalHotKey::make(keyR, controlOption, [&] { ++presses; });
    ASSERT_NE(hotKey, nullptr);
    const std::uint32_t id = hotKey->id();
    GlobalHotKey::dispatch(id); // scheduled, not run yet
    EXPECT_EQ(presses, 0);
    hotKey.reset();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(presses, 0);

    // A live one runs from the same path.
    auto again = GlobalHotKey::make(keyR, controlOption, [&] { ++presses; });
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->id(), id);
    GlobalHotKey::dispatch(again->id());
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 5000));
}

TEST_F(GlobalHotKeyTest, UnknownKeyCodesAndModifiersGiveNoRegistration) {
    EXPECT_EQ(GlobalHotKey::make(10, controlOption, [] {}), nullptr); // not a known key
    EXPECT_EQ(GlobalHotKey::make(keyR, controlOption | 1, [] {}), nullptr);
}

} // namespace
} // namespace zin
