#pragma once

#include <filesystem>

namespace zin::FileManager {

// Shows `file` selected in the desktop's file manager (D-Bus
// org.freedesktop.FileManager1.ShowItems); when no file manager answers, opens the
// folder holding it. Returns at once. Main thread.
void reveal(const std::filesystem::path& file);

// Opens `folder` in the desktop's file manager (its default handler for folders).
// Main thread.
void openFolder(const std::filesystem::path& folder);

} // namespace zin::FileManager
