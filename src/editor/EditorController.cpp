// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorController.h"

#include "editor/EditorPanels.h"
#include "editor/EditorView.h"
#include "update/UpdateChecker.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

namespace zin {

namespace {

// The real panels, modal over the editor window once it exists. The model is made
// before the window, so the window is looked up at each question.
class WindowPanels final : public EditorPanels {
public:
    // Runs inside the controller's constructor, before the model and the window exist, so it may
    // only keep the reference.
    explicit WindowPanels(const EditorController& controller)
        : m_controller(controller) {}

    std::optional<std::filesystem::path>
    chooseFolder(const std::optional<std::filesystem::path>& directory,
                 const std::string& message) override {
        return FileDialogPanels(m_controller.window()).chooseFolder(directory, message);
    }
    std::optional<std::filesystem::path>
    chooseMovieDestination(const std::optional<std::filesystem::path>& directory,
                           const std::string& proposedName) override {
        return FileDialogPanels(m_controller.window())
            .chooseMovieDestination(directory, proposedName);
    }

private:
    // Not owned: the controller owns the model that holds these panels.
    const EditorController& m_controller;
};

} // namespace

EditorController::EditorController(EditorServices services, UpdateChecker* updates, QObject* parent)
    : QObject(parent)
    , m_updates(updates) {
    // Must happen before the model is made: given no panels, the model would fall back to dialogs
    // without a parent window. Panels passed by the caller are kept.
    if (!services.panels) {
        services.panels = std::make_shared<WindowPanels>(*this);
    }
    m_model = std::make_unique<EditorModel>(std::move(services));
}

EditorController::~EditorController() {
    // The window's views observe the model: they go first.
    m_view = nullptr;
    // Deletes the view too, as a child of the window.
    m_window.reset();
}

void EditorController::makeWindow() {
    UpdateChecker& updates = m_updates ? *m_updates : UpdateChecker::shared();
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("ZinPlio"));
    m_window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                             Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new EditorView(*m_model, updates, m_window.get());
    layout->addWidget(m_view);
    m_window->resize(initialWidth, initialHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The available area leaves out space the desktop reserves, such as panels. Without a
        // primary screen the window manager picks the position.
        QRect frame(QPoint(), m_window->size());
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    // Lets the controller see the close of a plain QWidget without subclassing it.
    m_window->installEventFilter(this);
}

void EditorController::show(const std::optional<PlioRecording>& recording) {
    if (!m_window) {
        makeWindow();
    }
    // Loaded after the window is made, so the view is already there when the model emits its
    // signals. Without a recording, the one being edited stays.
    if (recording) {
        m_model->load(*recording);
    }
    // Clears the minimized bit alone: a maximized window comes back maximized.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void EditorController::windowWillClose() {
    m_model->player().pause();
}

bool EditorController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.get() && event->type() == QEvent::Close) {
        windowWillClose();
    }
    // The base returns false, so the close goes on to the window, which is then hidden and not
    // deleted; m_window stays valid for the next show().
    return QObject::eventFilter(watched, event);
}

} // namespace zin
