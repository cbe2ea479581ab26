#include "desktop/FileManager.h"

#include "desktop/FileReveal.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace zin::FileManager {

void reveal(const std::filesystem::path& file) {
    FileReveal::showInFileManager(file);
}

void openFolder(const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

} // namespace zin::FileManager
