#include "editor/EditorPanels.h"

#include <QFileDialog>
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

} // namespace

std::optional<std::filesystem::path>
FileDialogPanels::chooseFolder(const std::optional<std::filesystem::path>& directory,
                               const std::string& message) {
    QFileDialog dialog(m_parent, QString::fromStdString(message));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::LookIn, QString::fromStdString(message));
    if (directory) {
        dialog.setDirectory(toQString(*directory));
    }
    if (!runInFront(dialog)) {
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
