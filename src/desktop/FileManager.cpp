// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/FileManager.h"

namespace zin::FileManager {

// Forwards both calls unchanged to FileReveal, handing the callback over by move, so the bus call
// and fallback live there.
void reveal(const std::filesystem::path& file, FileReveal::Outcome outcome) {
    FileReveal::showInFileManager(file, std::move(outcome));
}

void openFolder(const std::filesystem::path& folder, FileReveal::Outcome outcome) {
    FileReveal::showFolder(folder, std::move(outcome));
}

} // namespace zin::FileManager
