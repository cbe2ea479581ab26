// SPDX-License-Identifier: GPL-3.0-or-later
// The backend registry: which backend a session gets, and what the null backend does.
#include "backends/Backends.h"

#include "capture/source/AudioCapture.h"
#include "capture/source/KeyGrabber.h"
#include "capture/source/PointerMonitor.h"
#include "capture/source/ScreenCaptureBackend.h"
#include "capture/source/ShareableContent.h"
#include "i18n/AppLanguage.h"
#include "i18n/Lang.h"

#include <gtest/gtest.h>

#include <string>

namespace zin {
namespace {

TEST(BackendsTest, ChoosesByOverrideThenSessionType) {
    struct Case {
        SessionEnvironment environment;
        std::string expected;
    };
    const Case cases[] = {
        {{"", "x11", "", ":0"}, "x11"},
        {{"", "", "", ":5"}, "x11"},                    // no session type, an X display
        {{"", "tty", "", ""}, "null"},                  // a console
        {{"", "", "", ""}, "null"},                     // nothing at all
        {{"", "wayland", "wayland-0", ":0"}, "portal"}, // Xwayland's DISPLAY is not the screen
        {{"", "", "wayland-0", ""}, "portal"},          // no session type, a Wayland display
        {{"null", "x11", "", ":0"}, "null"},            // the override wins
        {{"fake", "", "", ""}, "fake"},                 // the made-up desktop needs no display
        {{"x11", "wayland", "wayland-0", ":0"}, "x11"},
        {{"nonsense", "x11", "", ":0"}, "null"}, // an unknown override names nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseScreenBackend(c.environment), c.expected)
            << "override '" << c.environment.captureOverride << "' session '"
            << c.environment.sessionType << "' display '" << c.environment.display << "'";
    }
}

// Puts the session's own backends back after a test installed others.
class InstalledNull : public ::testing::Test {
protected:
    void SetUp() override { m_installed = installBackends({"null", "", "", ""}); }
    void TearDown() override { installBackends(); }
    InstalledBackends m_installed;
};

TEST_F(InstalledNull, RefusesEveryStartWithALocalizedReason) {
    EXPECT_EQ(m_installed.screen, "null");
    EXPECT_EQ(m_installed.sound, "null");
    EXPECT_EQ(ScreenCaptureBackend::shared().abilities(), CaptureAbilities{});

    Lang::shared().setChoice(AppLanguage::en);
    try {
        (void)getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly);
        ADD_FAILURE() << "listing succeeded";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.code(), CaptureErrorCode::unsupportedSession);
        EXPECT_STREQ(error.what(), "This desktop session is not supported.");
    }
    EXPECT_THROW((void)PointerMonitor::create(), CaptureError);
    EXPECT_EQ(KeyGrabber::create([](std::uint32_t, std::uint16_t) {}), nullptr);
    EXPECT_EQ(currentWindowFrame(1), std::nullopt);

    auto audio = makeAudioCapture({}, AudioStreamFormat{AudioSampleFormat::float32, 48000, 2});
    try {
        audio->startCapture();
        ADD_FAILURE() << "sound capture started";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.code(), CaptureErrorCode::unsupportedSession);
    }
    EXPECT_EQ(defaultAudioInputDevice(std::chrono::milliseconds(100)), std::nullopt);
    Lang::shared().setChoice(AppLanguage::system);
}

} // namespace
} // namespace zin
