// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/FileReveal.h"

#include <filesystem>

namespace zin::FileManager {

// Shows `file` selected in the desktop's file manager (D-Bus
// org.freedesktop.FileManager1.ShowItems); when no file manager answers, opens the
// folder holding it with its default handler. Returns at once; `outcome`, when given,
// comes later with whether anything opened (false: tell the user). Main thread.
void reveal(const std::filesystem::path& file, FileReveal::Outcome outcome = {});

// Opens `folder` in the desktop's file manager (ShowFolders); when no file manager
// answers, with the folder's default handler. Returns at once; `outcome` as for
// reveal. Main thread.
void openFolder(const std::filesystem::path& folder, FileReveal::Outcome outcome = {});

} // namespace zin::FileManager
