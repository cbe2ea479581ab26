#pragma once

#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <functional>

namespace zin::FileReveal {

// Shows `file` selected in the desktop's file manager (D-Bus
// org.freedesktop.FileManager1.ShowItems); when no file manager answers, opens the
// folder holding it instead (QDesktopServices). Returns at once: the answer is awaited
// on the main thread's event loop. Main thread.
void showInFileManager(const std::filesystem::path& file);

// The same on an explicit bus and service name, with `openFolder` called (on the
// calling thread's event loop) with the file's folder in place of opening it, and
// `settled`, when given, called once everything is done (after openFolder, if that was
// needed). For tests.
void showInFileManager(const QDBusConnection& bus, const QString& service,
                       const std::filesystem::path& file,
                       std::function<void(const std::filesystem::path& folder)> openFolder,
                       std::function<void()> settled = {});

} // namespace zin::FileReveal
