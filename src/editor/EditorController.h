// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/EditorModel.h"
#include "recording/PlioRecording.h"

#include <QObject>

#include <memory>
#include <optional>

class QWidget;

namespace zin {

class EditorView;
class UpdateChecker;

// Owns the one editor window and the one editor model of the process. The model is
// made with the controller; the window on the first show(), then kept: closing it only
// hides it (and pauses the preview), and the next show() brings back the same window
// with its size, position, recording and controls.
//
// Main thread: construction, show(), the window's close and every view update.
class EditorController : public QObject {
    Q_OBJECT

public:
    static constexpr int initialWidth = 900;
    static constexpr int initialHeight = 680;

    // The model gets `services`; when they name no panels, the open and save panels
    // are modal over the editor window. `updates` (null: UpdateChecker::shared()) feeds
    // the window's update banner, button and alert; it must outlive the controller.
    explicit EditorController(EditorServices services = {}, UpdateChecker* updates = nullptr,
                              QObject* parent = nullptr);
    ~EditorController() override;

    EditorController(const EditorController&) = delete;
    EditorController& operator=(const EditorController&) = delete;

    // Makes the window when there is none, loads `recording` when given (the preview
    // pauses and is rebuilt at once), then shows the window, raises it and asks the
    // window manager to activate it.
    void show(const std::optional<PlioRecording>& recording);

    // Called when the window closes: pauses the preview. Exports go on.
    void windowWillClose();

    // The editor window, once made; null before the first show().
    QWidget* window() const { return m_window.get(); }
    // Its content, once made.
    EditorView* view() const { return m_view; }
    EditorModel& model() { return *m_model; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeWindow();

    UpdateChecker* m_updates;
    std::unique_ptr<EditorModel> m_model;
    std::unique_ptr<QWidget> m_window; // top level, no parent
    EditorView* m_view = nullptr;      // child of m_window
};

} // namespace zin
