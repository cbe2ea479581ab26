// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the editor tests: a recording folder made at test time, a settings
// store of the test's own, and panels that answer without a dialog.

#include "base/UserDefaults.h"
#include "editor/EditorModel.h"
#include "editor/EditorPanels.h"
#include "media/MediaTestSupport.h"
#include "render/ExportTestRecording.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zin::test {

// Panels that give prepared answers and remember what they were asked.
class FakePanels final : public EditorPanels {
public:
    struct FolderQuestion {
        std::optional<std::filesystem::path> directory;
        std::string message;
    };
    struct SaveQuestion {
        std::optional<std::filesystem::path> directory;
        std::string proposedName;
    };

    std::deque<std::optional<std::filesystem::path>> folderAnswers;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;
    std::vector<FolderQuestion> folderQuestions;
    std::vector<SaveQuestion> saveQuestions;

    std::optional<std::filesystem::path>
    chooseFolder(const std::optional<std::filesystem::path>& directory,
                 const std::string& message) override {
        folderQuestions.push_back({directory, message});
        return next(folderAnswers);
    }
    std::optional<std::filesystem::path>
    chooseMovieDestination(const std::optional<std::filesystem::path>& directory,
                           const std::string& proposedName) override {
        saveQuestions.push_back({directory, proposedName});
        return next(saveAnswers);
    }

private:
    static std::optional<std::filesystem::path>
    next(std::deque<std::optional<std::filesystem::path>>& answers) {
        if (answers.empty()) {
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

struct Notification {
    std::string title;
    std::string body;
    bool sound = false;
};

// A model wired to a settings file in the test's folder, fake panels, and recorders of
// what it reveals and notifies.
struct EditorHarness {
    explicit EditorHarness(const std::filesystem::path& folder)
        : defaultsFile(folder / "defaults.json")
        , defaults(std::make_unique<UserDefaults>(defaultsFile))
        , panels(std::make_shared<FakePanels>()) {}

    std::unique_ptr<EditorModel> makeModel() {
        EditorServices services;
        services.defaults = defaults.get();
        services.panels = panels;
        services.reveal = [this](const std::filesystem::path& file, FileReveal::Outcome outcome) {
            revealed.push_back(file);
            outcome(revealShows);
        };
        services.notify = [this](const std::string& title, const std::string& body, bool sound) {
            notifications.push_back({title, body, sound});
        };
        services.loadRecording = loadRecording;
        return std::make_unique<EditorModel>(std::move(services));
    }

    std::filesystem::path defaultsFile;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakePanels> panels;
    std::vector<std::filesystem::path> revealed;
    // What the stand-in file manager answers: whether anything opened.
    bool revealShows = true;
    std::vector<Notification> notifications;
    // The folder loader the next model gets; empty: the real one.
    std::function<PlioRecording(const std::filesystem::path& folder)> loadRecording;
};

// The virtual desktop the desktop tests run in exports the addresses of its sound server
// and session bus: there a missing service is a failure, not a reason to skip.
inline bool soundServerExpected() {
    return std::getenv("PULSE_SERVER") != nullptr;
}
inline bool sessionBusExpected() {
    return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

// Runs the event loop until `done` holds or `timeoutMs` pass; returns whether it holds.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// A 2-second 160 x 120 recording at 10 pictures a second whose picture k is a solid grey
// of exportTestLevel(k), a cursor moving left to right with one press at 0.5 s, and the
// given audio tracks.
inline PlioRecording writeEditorTestRecording(const std::filesystem::path& folder,
                                              std::vector<ExportTestTone> tones = {}) {
    ExportTestMovie movie;
    movie.frameTimes = exportTestTimes(20, 10);
    movie.duration = 2;
    movie.tones = std::move(tones);
    for (int i = 0; i <= 120; ++i) {
        const double t = i / 60.0;
        movie.samples.push_back(
            CursorSample{.t = t, .x = 0.2 + 0.3 * t, .y = 0.5, .down = t >= 0.5 && t < 0.6});
    }
    return writeExportTestRecording(folder, movie);
}

} // namespace zin::test
