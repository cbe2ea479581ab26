#include "render/ExportDestination.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>
#include <utility>

namespace zin {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> g_serial{0};

} // namespace

ExportDestination::ExportDestination(fs::path destination)
    : m_destination(std::move(destination)) {
    const fs::path folder = m_destination.parent_path();
    // Not derived from the destination's name, which may already be as long as a name
    // can be. The pid and a per-process serial keep concurrent exports apart; the name
    // is checked to be free anyway, so a leftover of a process that died is never taken.
    const std::string stem = ".zinplio-export-" + std::to_string(::getpid()) + "-";
    for (;;) {
        const fs::path candidate = folder / (stem + std::to_string(g_serial++) + ".part");
        std::error_code error;
        if (!fs::exists(candidate, error)) {
            m_working = candidate;
            return;
        }
    }
}

ExportDestination::~ExportDestination() {
    if (!m_committed) {
        std::error_code ignored;
        fs::remove(m_working, ignored);
    }
}

void ExportDestination::commit() {
    fs::rename(m_working, m_destination);
    m_committed = true;
}

} // namespace zin
