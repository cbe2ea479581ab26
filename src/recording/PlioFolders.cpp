// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/PlioFolders.h"

#include "base/HomeFolder.h"
#include "recording/RecordingFolder.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

namespace zin::PlioFolders {

namespace fs = std::filesystem;

fs::path root() {
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    fs::path folder(QFile::encodeName(movies).toStdString());
    // Qt takes the home from $HOME alone (the file system's root when it is unset) and
    // a folder of user-dirs.dirs as written: only an absolute folder under a real home
    // is taken, else the home's "Videos".
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/' || !folder.is_absolute()) {
        // A user without a home gets the name the system gives such homes: nothing
        // can be made there, and the recording says so.
        folder = homeFolder().value_or("/nonexistent") / "Videos";
    }
    return folder / "ZinPlio";
}

std::string stamp() {
    return stamp(std::chrono::system_clock::now());
}

std::string stamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // Formatted by hand rather than with strftime so that no locale setting can
    // change the digits or the calendar.
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0: a year of 124 and a month of 2 print as
    // "2024-03".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d.%02d.%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

fs::path newFolder() {
    const fs::path parent = root();
    fs::create_directories(parent);
    // Created exclusively: a second recording in the same second gets "<stamp> (2)",
    // which still sorts after the first and before the next second's.
    const std::string name = stamp();
    // The stamp is taken once, before the loop, so retries change only the suffix. A taken name
    // shows up either as false without an error or as file_exists; both move on to the next
    // number, while other errors throw at once. After 1000 names it gives up.
    for (int n = 1;; ++n) {
        const fs::path folder = parent / (n == 1 ? name : name + " (" + std::to_string(n) + ")");
        std::error_code error;
        if (fs::create_directory(folder, error)) {
            return folder;
        }
        if (error && error != std::errc::file_exists) {
            throw fs::filesystem_error("cannot create the recording folder", folder, error);
        }
        if (n >= 1000) {
            throw fs::filesystem_error("cannot create the recording folder", folder,
                                       std::make_error_code(std::errc::file_exists));
        }
    }
}

std::optional<fs::path> latest() {
    std::error_code error;
    fs::directory_iterator it(root(), error);
    if (error) {
        return std::nullopt;
    }
    std::vector<fs::path> recordings;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        if (name.empty() || name.front() == '.') {
            continue;
        }
        std::error_code ignored;
        if (fs::exists(RecordingFolder::movie(entry), ignored) &&
            fs::exists(RecordingFolder::track(entry), ignored)) {
            recordings.push_back(entry);
        }
    }
    if (error) {
        return std::nullopt;
    }
    auto byName = [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    };
    auto newest = std::max_element(recordings.begin(), recordings.end(), byName);
    if (newest == recordings.end()) {
        return std::nullopt;
    }
    return *newest;
}

} // namespace zin::PlioFolders
