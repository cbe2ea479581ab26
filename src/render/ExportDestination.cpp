#include "render/ExportDestination.h"

#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"

#include <climits>
#include <csignal>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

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

extern "C" void removeWorkingFilesAndEnd(int signal) {
    for (WorkingSlot& slot : g_slots) {
        if (slot.ready.load(std::memory_order_acquire)) {
            ::unlink(slot.path);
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

    // Not derived from the destination's name, which may already be as long as a name
    // can be. The pid and a per-process serial keep concurrent exports apart; the name
    // is checked to be free anyway, so a leftover of a process that died is never taken.
    const std::string stem = ".zinplio-export-" + std::to_string(::getpid()) + "-";
    for (;;) {
        const fs::path candidate = folder / (stem + std::to_string(g_serial++) + ".part");
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            m_working = candidate;
            break;
        }
    }
    m_slot = claimSlot(m_working);
}

ExportDestination::~ExportDestination() {
    releaseSlot(m_slot);
    if (!m_committed) {
        std::error_code ignored;
        fs::remove(m_working, ignored);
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
