// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/WindowChoice.h"

#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zin {
namespace {

// Builds window records by hand and runs them through the window filter and sort, then repeats the
// check against windows opened on a real desktop. The hand-made tests start from defaults that
// pass every filter, so a case changes just the property it is about. They cover which windows are
// kept, what is carried over, the excluded bundle and the order of the result. The desktop test
// opens its windows first and then asks for the current list, because that list reflects what is
// open at the time of the call.
Window window(std::uint32_t id, std::optional<std::string> title, double width = 800,
              double height = 600, std::string app = "Editor", std::string bundle = "org.editor",
              int layer = WindowLayer::normal) {
    Window w;
    w.windowID = id;
    w.frame = {10, 20, width, height};
    w.title = std::move(title);
    w.windowLayer = layer;
    w.owningApplication = RunningApplication{std::move(bundle), std::move(app), 42};
    w.isOnScreen = true;
    return w;
}

// Reducing the choices to their ids in list order lets one comparison check both which windows
// were kept and how they were sorted.
std::vector<std::uint32_t> ids(const std::vector<WindowChoice>& choices) {
    std::vector<std::uint32_t> out;
    for (const WindowChoice& c : choices) {
        out.push_back(c.id);
    }
    return out;
}

TEST(WindowChoice, KeepsOnlyOrdinaryTitledWindowsOfSensibleSize) {
    struct Case {
        const char* what;
        Window window;
        bool kept;
    };
    // The helper always fills in an owner, so it has to be cleared here, before the table below
    // copies the window.
    Window ownerless = window(9, "no owner");
    ownerless.owningApplication.reset();
    const Case cases[] = {
        {"smallest size", window(1, "ok", 200, 120), true},
        {"one point too narrow", window(2, "narrow", 199, 500), false},
        {"one point too low", window(3, "low", 500, 119), false},
        {"no title", window(4, std::nullopt), false},
        {"empty title", window(5, ""), false},
        {"three spaces", window(6, "   "), false},
        {"tab and no-break space", window(7, "\t\u00a0"), false},
        {"line break is not blank", window(8, "\n"), true},
        {"no owning application", ownerless, false},
        {"floating layer", window(10, "panel", 800, 600, "Editor", "org.editor", 3), false},
        {"dock layer", window(11, "dock", 800, 600, "Editor", "org.editor", WindowLayer::dock),
         false},
    };
    for (const Case& c : cases) {
        // Each window goes in alone, so the count can only be 1 or 0 and a failure names the row
        // that caused it.
        const std::vector<WindowChoice> chosen = WindowChoice::choose({c.window}, std::nullopt);
        EXPECT_EQ(chosen.size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST(WindowChoice, CarriesTheWindowAsReported) {
    const Window w = window(7, " leading space", 1280.6, 800.4, "Editor");
    const std::vector<WindowChoice> chosen = WindowChoice::choose({w}, std::nullopt);
    // Stops the test here if the list is empty, since the lines below index its first element.
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].id, 7u);
    EXPECT_EQ(chosen[0].app, "Editor");
    EXPECT_EQ(chosen[0].title, " leading space"); // not trimmed
    EXPECT_EQ(chosen[0].size, (Size{1280.6, 800.4}));
    EXPECT_EQ(chosen[0].window, w);
}

TEST(WindowChoice, LeavesOutOnlyTheExcludedBundle) {
    const std::vector<Window> windows = {window(1, "mine", 800, 600, "ZinPlio", "zin.plio"),
                                         window(2, "theirs", 800, 600, "Editor", "org.editor")};
    EXPECT_EQ(ids(WindowChoice::choose(windows, std::string("zin.plio"))),
              (std::vector<std::uint32_t>{2}));
    // With nothing excluded both stay, and "Editor" sorts before "ZinPlio", which reverses the
    // input order.
    EXPECT_EQ(ids(WindowChoice::choose(windows, std::nullopt)), (std::vector<std::uint32_t>{2, 1}));
}

TEST(WindowChoice, SortsByAppThenTitleByCodePointsAndKeepsTiesInOrder) {
    const std::vector<Window> windows = {
        window(1, "b", 800, 600, "Mid"),
        window(2, "x", 800, 600, "alpha"), // lower case sorts after every upper case
        window(3, "a", 800, 600, "Mid"),
        window(4, "x", 800, 600, "Zeta"),
        window(5, "x", 800, 600, "Alpha"),
        window(6, "same", 800, 600, "Tie"),
        window(7, "same", 800, 600, "Tie"),
        // "é" decomposed (e + U+0301) and composed are the same text: a tie.
        window(8, "caf\u0065\u0301", 800, 600, "Tie"),
        window(9, "caf\u00e9", 800, 600, "Tie"),
    };
    // Apps come first: Alpha (5), Mid, Tie, Zeta (4), alpha (2). Within Mid, "a" (3) precedes "b"
    // (1). Within Tie, both spellings of "café" precede "same", and equal titles keep input order:
    // 8, 9, then 6, 7.
    EXPECT_EQ(ids(WindowChoice::choose(windows, std::nullopt)),
              (std::vector<std::uint32_t>{5, 3, 1, 8, 9, 6, 7, 4, 2}));
}

TEST(WindowChoiceDesktop, ListsARealWindowWithItsApplicationAndFrame) {
    REQUIRE_DESKTOP();
    test::TestDesktop desktop;
    test::WindowOptions options;
    options.netWmName = "Tiếng Việt — probe";
    options.className = "ZinProbe";
    const xcb_window_t w = desktop.open(options);
    // The copy keeps the class name, so the width of 150, below the minimum of 200, is what should
    // drop this window.
    test::WindowOptions small = options;
    small.width = 150;
    small.netWmName = "too small";
    const xcb_window_t tiny = desktop.open(small);

    const std::vector<WindowChoice> all = WindowChoice::current(std::nullopt);
    // Looks up by id because a real desktop may list other windows too.
    auto find = [](const std::vector<WindowChoice>& list, xcb_window_t id) {
        return std::find_if(list.begin(), list.end(),
                            [id](const WindowChoice& c) { return c.id == id; });
    };
    auto it = find(all, w);
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->title, "Tiếng Việt — probe");
    EXPECT_EQ(it->app, "ZinProbe");
    const ScreenRect outer = desktop.outerFrame(w);
    EXPECT_EQ(it->size, (Size{outer.width, outer.height}));
    EXPECT_EQ(find(all, tiny), all.end());

    // The window's class name also acts as its bundle here, so excluding it must hide the probe
    // window.
    const std::vector<WindowChoice> others = WindowChoice::current(std::string("ZinProbe"));
    EXPECT_EQ(find(others, w), others.end());
}

} // namespace
} // namespace zin
