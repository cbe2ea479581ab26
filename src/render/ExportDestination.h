#pragma once

#include <filesystem>

namespace zin {

// Where an export writes its movie until the movie is complete: a hidden file next to
// the destination (same folder, so the final rename is atomic and never copies).
// The destination is touched only by `commit`, which replaces it with the finished
// movie; a destination whose export fails keeps whatever was there.
//
// One owner thread.
class ExportDestination {
public:
    // Picks a name in `destination`'s folder that is free now; creates nothing.
    explicit ExportDestination(std::filesystem::path destination);
    // Removes the working file unless it was committed. Never throws.
    ~ExportDestination();
    ExportDestination(const ExportDestination&) = delete;
    ExportDestination& operator=(const ExportDestination&) = delete;

    const std::filesystem::path& destination() const { return m_destination; }
    // The file the writer writes to.
    const std::filesystem::path& workingFile() const { return m_working; }

    // Renames the working file onto the destination, replacing a file there.
    // Throws std::filesystem::filesystem_error; the working file is then removed by
    // the destructor as usual.
    void commit();

private:
    std::filesystem::path m_destination;
    std::filesystem::path m_working;
    bool m_committed = false;
};

} // namespace zin
