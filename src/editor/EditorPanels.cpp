// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorPanels.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QTimer>

namespace zin {

namespace {

QString toQString(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::filesystem::path toPath(const QString& text) {
    return std::filesystem::path(text.toStdString());
}

// The dialog comes up in front of whatever application had the focus (the editor may
// be behind another window when the tray menu opens a panel).
bool runInFront(QFileDialog& dialog) {
    // Raised once exec() has shown it: showing it before exec() would leave it a
    // non-modal window.
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.raise();
        dialog.activateWindow();
    });
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
}

// Enter in the name box of a folder panel chooses the folder typed there (absolute, or
// within the folder shown) at once, where the panel would otherwise only complete the
// name or step into the folder.
class TypedFolderChoice : public QObject {
public:
    TypedFolderChoice(QFileDialog& dialog, QLineEdit& edit)
        : QObject(&edit)
        , m_dialog(dialog)
        , m_edit(edit) {
        edit.installEventFilter(this);
        // While the name completions show, the keys go to their list, which hands them on
        // to the box past its filters.
        if (QCompleter* completer = edit.completer(); completer && completer->popup()) {
            completer->popup()->installEventFilter(this);
        }
    }

    const std::optional<std::filesystem::path>& chosen() const { return m_chosen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const QString typed = m_edit.text().trimmed();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !typed.isEmpty()) {
                const QFileInfo folder(m_dialog.directory().absoluteFilePath(typed));
                if (folder.isDir()) {
                    m_chosen = toPath(QDir::cleanPath(folder.absoluteFilePath()));
                    // Closes the panel as accepted without its own accept(), which would
                    // step into the folder instead.
                    static_cast<QDialog&>(m_dialog).done(QDialog::Accepted);
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QFileDialog& m_dialog;
    QLineEdit& m_edit;
    std::optional<std::filesystem::path> m_chosen;
};

} // namespace

std::optional<std::filesystem::path>
FileDialogPanels::chooseFolder(const std::optional<std::filesystem::path>& directory,
                               const std::string& message) {
    const QString text = QString::fromStdString(message);
    QFileDialog dialog(m_parent, text);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (directory) {
        dialog.setDirectory(toQString(*directory));
    }
    // The message goes on a row of its own under the panel's controls: as the label of
    // the folder box it squeezed that box down to its arrow.
    TypedFolderChoice* typing = nullptr;
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* label = new QLabel(text, &dialog);
        label->setObjectName(QStringLiteral("panelMessage"));
        label->setWordWrap(true);
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            typing = new TypedFolderChoice(dialog, *edit);
        }
    }
    const bool accepted = runInFront(dialog);
    if (typing && typing->chosen()) {
        return typing->chosen();
    }
    if (!accepted) {
        return std::nullopt;
    }
    return toPath(dialog.selectedFiles().constFirst());
}

std::optional<std::filesystem::path>
FileDialogPanels::chooseMovieDestination(const std::optional<std::filesystem::path>& directory,
                                         const std::string& proposedName) {
    QFileDialog dialog(m_parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setMimeTypeFilters({QStringLiteral("video/mp4")});
    dialog.setDefaultSuffix(QStringLiteral("mp4"));
    if (directory) {
        dialog.setDirectory(toQString(*directory));
    }
    dialog.selectFile(QString::fromStdString(proposedName));
    if (!runInFront(dialog)) {
        return std::nullopt;
    }
    std::filesystem::path chosen = toPath(dialog.selectedFiles().constFirst());
    // The only allowed type is MPEG-4: a name typed with another extension gets ".mp4".
    // The extension is compared without case: "Clip.MP4" is already an MPEG-4 name.
    if (QString::fromStdString(chosen.extension().string())
            .compare(QLatin1String(".mp4"), Qt::CaseInsensitive) != 0) {
        chosen += ".mp4";
    }
    return chosen;
}

} // namespace zin
