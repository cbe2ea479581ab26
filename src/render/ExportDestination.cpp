// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/ExportDestination.h"

#include "base/FileLock.h"
#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zin {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> g_serial{0};

// The working files a signal handler removes: fixed slots of plain bytes, so the
// handler reads them without allocating or locking. A slot is claimed with `used`,
// filled, then published with `ready`; it is unpublished before its file is removed.
struct WorkingSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> ready{false};
    char path[PATH_MAX]{};
};
std::array<WorkingSlot, 16> g_slots;

int claimSlot(const fs::path& working) {
    const std::string text = working.string();
    if (text.size() >= PATH_MAX) {
        return -1;
    }
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        bool expected = false;
        if (g_slots[i].used.compare_exchange_strong(expected, true)) {
            std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
            g_slots[i].ready.store(true, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1; // more exports at once than slots: that one is not cleaned on a signal
}

void releaseSlot(int slot) {
    if (slot >= 0) {
        g_slots[static_cast<std::size_t>(slot)].ready.store(false, std::memory_order_release);
        g_slots[static_cast<std::size_t>(slot)].used.store(false, std::memory_order_release);
    }
}

// The lock file of the working file `part` ("….part" → "….lock").
fs::path lockFileOf(const fs::path& part) {
    fs::path lock = part;
    return lock.replace_extension(".lock");
}

extern "C" void removeWorkingFilesAndEnd(int signal) {
    for (WorkingSlot& slot : g_slots) {
        if (slot.ready.load(std::memory_order_acquire)) {
            ::unlink(slot.path);
            // Its lock file: the same name ending in "lock" instead of "part".
            char lock[PATH_MAX];
            const std::size_t length = std::strlen(slot.path);
            if (length >= 4) {
                std::memcpy(lock, slot.path, length - 4);
                std::memcpy(lock + length - 4, "lock", 5);
                ::unlink(lock);
            }
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Follows a chain of symbolic links at `path` to the name it finally stands for (which
// need not exist yet). Gives up after as many links as the system itself follows.
fs::path followLinks(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) {
            return path;
        }
        fs::path target = fs::read_symlink(path, error);
        if (error) {
            return path;
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

constexpr std::string_view kWorkingPrefix = ".zinplio-export-";

// Removes the working files in `folder` of exports that died without cleaning up
// (SIGKILL, a crash, power lost): those whose lock file no process holds. A working file
// without a lock file is left alone, and so is one whose export is alive.
void removeDeadWorkingFiles(const fs::path& folder) {
    std::vector<fs::path> locks;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(kWorkingPrefix) && name.ends_with(".lock")) {
            locks.push_back(it->path());
        }
    }
    for (const fs::path& lock : locks) {
        std::optional<FileLock> taken;
        try {
            taken = FileLock::tryTake(lock, FileLock::Links::refuse);
        } catch (const fs::filesystem_error&) {
            continue; // gone meanwhile, or not a lock file of ours
        }
        if (taken) {
            fs::path part = lock;
            part.replace_extension(".part");
            fs::remove(part, error);
            fs::remove(lock, error);
        }
    }
}

} // namespace

ExportDestination::ExportDestination(fs::path destination) {
    const std::string given = destination.string();
    if (!given.empty() && given.back() == '/') {
        throw PlioError(L("Không lưu được vào “%@”: đó là một thư mục.", given));
    }
    m_destination = followLinks(std::move(destination));
    const fs::path folder =
        m_destination.has_parent_path() ? m_destination.parent_path() : fs::path(".");

    std::error_code error;
    const fs::file_status status = fs::status(m_destination, error);
    if (fs::is_directory(status)) {
        throw PlioError(L("Không lưu được vào “%@”: đó là một thư mục.", given));
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw PlioError(L("Không lưu được vào “%@”: đó không phải là một tệp thường.", given));
    }
    if (!fs::is_directory(folder, error)) {
        throw MediaError(m_destination.string() + ": the folder does not exist");
    }
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t limit = nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX;
    if (m_destination.filename().string().size() > limit ||
        m_destination.string().size() >= PATH_MAX) {
        throw PlioError(L("Không lưu được vào “%@”: tên tệp quá dài.", given));
    }

    removeDeadWorkingFiles(folder);
    // Not derived from the destination's name, which may already be as long as a name
    // can be. The pid and a per-process serial keep concurrent exports apart; the name
    // is checked to be free anyway, so a leftover of a process that died is never taken.
    // Its lock file, made and locked before the working file exists and held until it
    // is gone, tells a later export into the folder that this one is alive.
    const std::string stem = std::string(kWorkingPrefix) + std::to_string(::getpid()) + "-";
    for (;;) {
        const fs::path candidate = folder / (stem + std::to_string(g_serial++) + ".part");
        if (fs::exists(fs::symlink_status(candidate, error))) {
            continue;
        }
        // Published to the signal handler before the lock file exists, so a signal never
        // leaves it behind.
        m_slot = claimSlot(candidate);
        m_lockFd =
            ::open(lockFileOf(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_lockFd < 0 && errno == EEXIST) {
            releaseSlot(m_slot);
            m_slot = -1;
            continue;
        }
        // Without a lock file (a folder we cannot write: the export fails anyway) the
        // working file is never taken for a dead one.
        if (m_lockFd >= 0) {
            ::flock(m_lockFd, LOCK_EX | LOCK_NB);
        }
        m_working = candidate;
        break;
    }
}

ExportDestination::~ExportDestination() {
    releaseSlot(m_slot);
    std::error_code ignored;
    if (!m_committed) {
        fs::remove(m_working, ignored);
    }
    if (m_lockFd >= 0) {
        fs::remove(lockFileOf(m_working), ignored);
        ::close(m_lockFd);
    }
}

void ExportDestination::commit() {
    fs::rename(m_working, m_destination);
    m_committed = true;
}

void ExportDestination::removeWorkingFilesOnTermination() {
    struct sigaction action {};
    action.sa_handler = removeWorkingFilesAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace zin
