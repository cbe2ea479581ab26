// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/WindowChoice.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;

namespace zin {

// The window picker's content: a heading, one clickable row per window in the order
// given (title on one line; below it "<app> · <width>×<height>" with the size in whole
// points; a red record mark), or a note when there is no window, and a footer with a
// hint and the cancel button (also the Escape key).
//
// Main thread. The callbacks run on the main thread from the click or key that
// triggered them; the owner closes the panel on either. The list is the snapshot it was
// given and is never refreshed; the texts follow Lang::shared() when the language
// changes.
class WindowPickerView : public QWidget {
    Q_OBJECT

public:
    WindowPickerView(std::vector<WindowChoice> items,
                     std::function<void(const WindowChoice&)> onPick,
                     std::function<void()> onCancel, QWidget* parent = nullptr);

private:
    void retranslate();

    std::vector<WindowChoice> m_items;
    std::function<void(const WindowChoice&)> m_onPick;
    std::function<void()> m_onCancel;
    QLabel* m_heading = nullptr;
    QLabel* m_emptyNote = nullptr; // only when there is no item
    QLabel* m_footerNote = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The caption line of a row: "<app> · <width>×<height>", the size truncated to whole
// points (1280.6 × 800.4 gives "Editor · 1280×800").
std::string windowChoiceCaption(const WindowChoice& item);

} // namespace zin
