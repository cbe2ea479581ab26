// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/ShareableContent.h"
#include "capture/source/CaptureError.h"
#include "capture/source/ScreenCapturePermission.h"

#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zin {
namespace {

// The result points into `content.windows`, so it is valid only while that snapshot lives
// unchanged. Null means the id is not listed, and callers check for that before dereferencing.
const Window* findWindow(const ShareableContent& content, std::uint32_t id) {
    auto it = std::find_if(content.windows.begin(), content.windows.end(),
                           [id](const Window& w) { return w.windowID == id; });
    return it == content.windows.end() ? nullptr : &*it;
}

TEST(ShareableContent, ScreenCaptureIsAllowedOnTheDesktop) {
    // Without `DISPLAY` the macro fails the test and returns from it, so a run outside the virtual
    // desktop shows up as a failure instead of a silent skip.
    REQUIRE_DESKTOP();
    EXPECT_TRUE(ScreenCapturePermission::preflight());
    EXPECT_TRUE(ScreenCapturePermission::request());
}

TEST(ShareableContent, ListsMonitorsAsDisplaysPrimaryFirst) {
    REQUIRE_DESKTOP();
    // Baseline taken before the extra monitor exists; the size and front-entry checks further down
    // compare against it.
    const ShareableContent before =
        getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly);
    ASSERT_FALSE(before.displays.empty());
    const Display& main = before.displays.front();
    // These numbers are the virtual desktop's own screen size, so changing that setup means
    // changing them too.
    EXPECT_EQ(main.frame, (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(main.width, 1920);
    EXPECT_EQ(main.height, 1080);
    EXPECT_NE(main.displayID, 0u);
    EXPECT_FALSE(main.name.empty());

    // Becomes `xrandr --setmonitor ZINLIST 640/100x480/100+100+50 none`: pixels, then millimetres,
    // then the offset. The destructor deletes the monitor again, so later tests see the original
    // list.
    test::TestMonitor extra("ZINLIST", 100, 50, 640, 480);
    ASSERT_TRUE(extra.ok());
    const ShareableContent with =
        getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly);
    ASSERT_EQ(with.displays.size(), before.displays.size() + 1);
    EXPECT_EQ(with.displays.front(), main);
    auto added = std::find_if(with.displays.begin(), with.displays.end(),
                              [](const Display& d) { return d.name == "ZINLIST"; });
    ASSERT_NE(added, with.displays.end());
    EXPECT_EQ(added->frame, (ScreenRect{100, 50, 640, 480}));
    EXPECT_NE(added->displayID, main.displayID);
}

TEST(ShareableContent, DescribesManagedWindowsFrontToBack) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    test::WindowOptions own;
    // Sets `_NET_WM_PID` to this process, which is what the bundle identity expected below depends
    // on. The second window leaves it unset.
    own.ownPid = true;
    own.netWmName = "Tiếng Việt";
    const xcb_window_t back = desktop.open(own);
    test::WindowOptions latin1;
    // `netWmName` has a default value, so it must be cleared to leave `WM_NAME` as the only title.
    latin1.netWmName.reset();
    latin1.wmName = "Caf\xe9"; // Latin-1, as old clients set it
    latin1.x = 300;
    latin1.className = "XOld";
    // Opened second, so it is expected above `back` in the stacking order.
    const xcb_window_t front = desktop.open(latin1);

    const ShareableContent content =
        getShareableContent(DesktopWindows::excluded, WindowListing::onScreenOnly);
    const Window* b = findWindow(content, back);
    const Window* f = findWindow(content, front);
    ASSERT_TRUE(b && f);
    // Both pointers come from the same vector, so subtracting its start gives each window's index;
    // the lower index is nearer the front.
    EXPECT_LT(f - content.windows.data(), b - content.windows.data()) << "front window first";

    EXPECT_EQ(b->title, "Tiếng Việt");
    // The single Latin-1 byte 0xE9 must come back as the two-byte UTF-8 form of é.
    EXPECT_EQ(f->title, "Café");
    EXPECT_EQ(b->windowLayer, WindowLayer::normal);
    EXPECT_TRUE(b->isOnScreen);
    // The frame is the whole window the window manager shows, decorations included.
    EXPECT_EQ(b->frame, desktop.outerFrame(back));
    EXPECT_EQ(f->frame, desktop.outerFrame(front));
    // The client area was opened with the default height of 300, so a greater height can only come
    // from the frame.
    EXPECT_GT(b->frame.height, 300); // the title bar is part of it

    // This process's windows carry the bundle's identity; others their WM_CLASS.
    ASSERT_TRUE(b->owningApplication && f->owningApplication);
    EXPECT_EQ(b->owningApplication->bundleIdentifier, "zin.plio");
    EXPECT_EQ(b->owningApplication->applicationName, "ZinPlio");
    EXPECT_EQ(f->owningApplication->bundleIdentifier, "XOld");
    EXPECT_EQ(f->owningApplication->applicationName, "XOld");
    EXPECT_NE(
        std::find(content.applications.begin(), content.applications.end(), *b->owningApplication),
        content.applications.end());
}

TEST(ShareableContent, OnScreenOnlyAndDesktopWindowsFilter) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    test::WindowOptions hiddenOptions;
    const xcb_window_t hidden = desktop.open(hiddenOptions);
    test::WindowOptions deskOptions;
    deskOptions.type = "_NET_WM_WINDOW_TYPE_DESKTOP";
    const xcb_window_t desk = desktop.open(deskOptions);
    test::WindowOptions dockOptions;
    dockOptions.type = "_NET_WM_WINDOW_TYPE_DOCK";
    dockOptions.height = 30;
    const xcb_window_t dock = desktop.open(dockOptions);
    // This only sends the request. The window manager unmaps the window in its own time, so the
    // listing has to wait until it is no longer viewable.
    desktop.iconify(hidden);
    ASSERT_TRUE(test::waitFor([&] { return !desktop.isViewable(hidden); }));

    const ShareableContent onScreen =
        getShareableContent(DesktopWindows::excluded, WindowListing::onScreenOnly);
    // `hidden` is dropped for being off screen, `desk` by the desktop-window filter; the dock
    // passes both.
    EXPECT_EQ(findWindow(onScreen, hidden), nullptr);
    EXPECT_EQ(findWindow(onScreen, desk), nullptr);
    ASSERT_NE(findWindow(onScreen, dock), nullptr);
    EXPECT_EQ(findWindow(onScreen, dock)->windowLayer, WindowLayer::dock);

    // Both filters are relaxed here, so the two windows missing above must reappear, with
    // `isOnScreen` false for the iconified one.
    const ShareableContent all = getShareableContent(DesktopWindows::included, WindowListing::all);
    ASSERT_NE(findWindow(all, hidden), nullptr);
    EXPECT_FALSE(findWindow(all, hidden)->isOnScreen);
    ASSERT_NE(findWindow(all, desk), nullptr);
    EXPECT_EQ(findWindow(all, desk)->windowLayer, WindowLayer::desktop);
}

TEST(ShareableContent, CurrentWindowFrameFollowsTheWindowAndEndsWithIt) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    const xcb_window_t w = desktop.open({});
    const std::optional<ScreenRect> before = currentWindowFrame(w);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, desktop.outerFrame(w));

    desktop.configure(w, 400, 250, 500, 320);
    // The window manager moves and resizes in steps; wait for the last one.
    ASSERT_TRUE(test::waitFor([&] {
        const std::optional<ScreenRect> now = currentWindowFrame(w);
        // The client grows from 400 to 500 wide, hence the 100, while decorations stay constant.
        // Checking x as well keeps the wait from ending after a resize whose move is still
        // pending.
        return now && now->width == before->width + 100 && now->x != before->x;
    }));
    EXPECT_EQ(currentWindowFrame(w), desktop.outerFrame(w));

    // `close` ends with a round trip, so the server has destroyed the window before the next
    // query.
    desktop.close(w);
    EXPECT_EQ(currentWindowFrame(w), std::nullopt);
    EXPECT_EQ(currentWindowFrame(0), std::nullopt);
}

} // namespace
} // namespace zin
