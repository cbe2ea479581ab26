// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace zin {

// The open and save panels the editor asks the user with. A small interface so that
// the model can be driven without a modal dialog (tests give it a fake).
//
// Main thread. Both calls are modal: they return when the panel closes.
class EditorPanels {
public:
    virtual ~EditorPanels() = default;

    // A folder the user picks (directories only, no files), starting in `directory`
    // when given, with `message` shown in the panel. Enter on a folder name typed in the
    // name box chooses that folder. None when cancelled.
    virtual std::optional<std::filesystem::path>
    chooseFolder(const std::optional<std::filesystem::path>& directory,
                 const std::string& message) = 0;

    // A file to write an MPEG-4 movie to, starting in `directory` when given, with
    // `proposedName` in the name field. The chosen name always ends in ".mp4". None
    // when cancelled.
    virtual std::optional<std::filesystem::path>
    chooseMovieDestination(const std::optional<std::filesystem::path>& directory,
                           const std::string& proposedName) = 0;
};

// The real panels: QFileDialog, raised and activated over the other applications'
// windows. `parent` (may be null) is the window the dialogs are modal over; it is
// not owned and must outlive the calls.
class FileDialogPanels final : public EditorPanels {
public:
    explicit FileDialogPanels(QWidget* parent = nullptr)
        : m_parent(parent) {}

    std::optional<std::filesystem::path>
    chooseFolder(const std::optional<std::filesystem::path>& directory,
                 const std::string& message) override;
    std::optional<std::filesystem::path>
    chooseMovieDestination(const std::optional<std::filesystem::path>& directory,
                           const std::string& proposedName) override;

private:
    QWidget* m_parent;
};

} // namespace zin
