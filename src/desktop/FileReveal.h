// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <functional>

namespace zin::FileReveal {

// Called once, on the main thread's event loop, with whether something was shown: the
// file manager answered, or the folder's default handler took it. False means nothing
// opened, and the caller tells the user.
using Outcome = std::function<void(bool shown)>;

// Shows `file` selected in the desktop's file manager (D-Bus
// org.freedesktop.FileManager1.ShowItems); when no file manager answers, opens the
// folder holding it with its default handler (QDesktopServices). Returns at once: the
// answer is awaited on the main thread's event loop. Main thread.
void showInFileManager(const std::filesystem::path& file, Outcome outcome = {});

// Opens `folder` itself in the desktop's file manager (ShowFolders); when no file
// manager answers, with the folder's default handler. Main thread.
void showFolder(const std::filesystem::path& folder, Outcome outcome = {});

// What the two above do, on an explicit bus and service name: `method` is "ShowItems"
// (select `item` in its folder) or "ShowFolders" (open `item`); when the call fails,
// `openFolder` is called with `fallback` and says whether that opened. `outcome`, when
// given, comes once everything is done. For tests, and the two calls above.
void show(const QDBusConnection& bus, const QString& service, const QString& method,
          const std::filesystem::path& item, const std::filesystem::path& fallback,
          std::function<bool(const std::filesystem::path& folder)> openFolder,
          Outcome outcome = {});

// Makes the folder's default handler (what QDesktopServices does with a file: address
// when no file manager answers) run `xdg-open`, and tell `failed` with the path when
// it could not open it: xdg-open missing, or finding no application for it (on a
// desktop without one, it exits with an error and nothing appears). Without this, Qt
// starts xdg-open and never learns how it ended. A `sh` must be on PATH. Call once, on the main
// thread; a later call replaces `failed`.
void installDefaultHandlerCheck(std::function<void(const std::filesystem::path& path)> failed);

// showInFileManager on an explicit bus and service name, with `openFolder` called (on
// the calling thread's event loop) with the file's folder in place of opening it, and
// `settled`, when given, called once everything is done (after openFolder, if that was
// needed). For tests.
void showInFileManager(const QDBusConnection& bus, const QString& service,
                       const std::filesystem::path& file,
                       std::function<void(const std::filesystem::path& folder)> openFolder,
                       std::function<void()> settled = {});

} // namespace zin::FileReveal
