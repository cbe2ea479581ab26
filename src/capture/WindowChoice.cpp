// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/WindowChoice.h"

#include <QChar>
#include <QString>

#include <algorithm>

namespace zin {

namespace {

// Whitespace in the sense of the title test: tabs and the space separators of Unicode
// (the plain space, no-break spaces, the typographic spaces), but no line breaks.
bool isBlankTitle(const std::string& title) {
    const QString s = QString::fromStdString(title);
    // all_of is true for an empty range, so an empty title counts as blank too; a title of just a
    // line break does not.
    return std::all_of(s.begin(), s.end(), [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

// UTF-8 of the canonical composition: byte order of UTF-8 is code point order.
std::string sortKey(const std::string& text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toStdString();
}

} // namespace

std::vector<WindowChoice>
WindowChoice::current(const std::optional<std::string>& excludingBundleID) {
    return choose(
        getShareableContent(DesktopWindows::excluded, WindowListing::onScreenOnly).windows,
        excludingBundleID);
}

std::vector<WindowChoice>
WindowChoice::choose(const std::vector<Window>& windows,
                     const std::optional<std::string>& excludingBundleID) {
    struct Keyed {
        WindowChoice choice;
        std::string appKey;
        std::string titleKey;
    };
    std::vector<Keyed> kept;
    for (const Window& w : windows) {
        if (w.windowLayer != WindowLayer::normal) {
            continue;
        }
        // Written as a negated >= so that a NaN side is rejected too; exactly 200 by 120 passes.
        if (!(w.frame.width >= 200) || !(w.frame.height >= 120)) {
            continue;
        }
        if (!w.owningApplication) {
            continue;
        }
        if (excludingBundleID && w.owningApplication->bundleIdentifier == *excludingBundleID) {
            continue;
        }
        if (!w.title || isBlankTitle(*w.title)) {
            continue;
        }
        WindowChoice c;
        c.id = w.windowID;
        c.app = w.owningApplication->applicationName;
        c.title = *w.title;
        c.size = {w.frame.width, w.frame.height};
        c.window = w;
        // The keys are computed once per kept window, since normalizing inside the comparator
        // would repeat the work for every comparison.
        kept.push_back({c, sortKey(c.app), sortKey(c.title)});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
        if (a.appKey != b.appKey) {
            return a.appKey < b.appKey;
        }
        return a.titleKey < b.titleKey;
    });
    std::vector<WindowChoice> out;
    out.reserve(kept.size());
    for (Keyed& k : kept) {
        out.push_back(std::move(k.choice));
    }
    return out;
}

} // namespace zin
