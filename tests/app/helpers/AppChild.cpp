// SPDX-License-Identifier: GPL-3.0-or-later
// A child process for the shell's process tests, built from the application's own
// pieces:
//   plio_app_child quit <folder>     records with fake services until a signal quits it;
//                                    prints "recording", then "recording stopped" from
//                                    the stop and "loop ended" after the event loop.
//   plio_app_child instance <name>   one copy per bus name: prints "ready" and runs, or
//                                    "already running" and leaves; "activated" when a
//                                    later copy asks this one to come forward.
//   plio_app_child app <name> <folder> <step ms> [ARGS...]
//                                    the application's launch with fake services: ARGS
//                                    go through the command line first (--help,
//                                    --version, --toggle-recording answer and leave);
//                                    else one copy per bus name as above, printing
//                                    "countdown N", "recording", "idle" as the state
//                                    changes and "recording stopped" from the stop.
#include "app/AppCommandLine.h"
#include "app/FakeServices.h"
#include "app/PlioApp.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "backends/Backends.h"
#include "base/UserDefaults.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int recordUntilQuit(const std::filesystem::path& folder) {
    using namespace std::chrono_literals;
    auto world = std::make_shared<zin::test::FakeWorld>(folder);
    world->stop = [folder] {
        say("recording stopped");
        return zin::test::FakeWorld::recordingIn(folder);
    };
    zin::UserDefaults defaults(folder / "defaults.json");
    zin::PlioApp plio(world->services(1ms), defaults);
    plio.launch();
    plio.startDisplayAction();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (plio.phase() == zin::PlioApp::Phase::recording) {
            poll.stop();
            say("recording");
        }
    });
    poll.start(5);
    const int status = QApplication::exec();
    say("loop ended");
    return plio.stopStillRunning() ? 3 : status;
}

int runApp(const QString& busName, const std::filesystem::path& folder,
           std::chrono::milliseconds step) {
    auto world = std::make_shared<zin::test::FakeWorld>(folder);
    world->stop = [folder] {
        say("recording stopped");
        return zin::test::FakeWorld::recordingIn(folder);
    };
    zin::UserDefaults defaults(folder / "defaults.json");
    zin::PlioApp plio(world->services(step), defaults);
    zin::SingleInstance instance(
        busName,
        [&plio] {
            say("activated");
            plio.activate();
        },
        [&plio] { plio.hotKeyPressed(); });
    if (!instance.claim()) {
        say("already running");
        return 0;
    }
    QObject::connect(&plio, &zin::PlioApp::titleChanged, [&plio] {
        switch (plio.phase()) {
        case zin::PlioApp::Phase::countdown:
            say(("countdown " + std::to_string(plio.countdownValue())).c_str());
            break;
        case zin::PlioApp::Phase::recording:
            say("recording");
            break;
        case zin::PlioApp::Phase::idle:
            say("idle");
            break;
        }
    });
    plio.launch();
    say("ready");
    const int status = QApplication::exec();
    say("loop ended");
    return status;
}

int runOnce(const QString& busName) {
    zin::SingleInstance instance(busName, [] { say("activated"); });
    if (!instance.claim()) {
        say("already running");
        return 0;
    }
    say("ready");
    const int status = QApplication::exec();
    say("loop ended");
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // As in the application: the command line is read before anything starts.
    if (argc >= 5 && std::strcmp(argv[1], "app") == 0) {
        const QString busName = QString::fromLocal8Bit(argv[2]);
        // The program's name followed by ARGS.
        std::vector<char*> launch{argv[0]};
        launch.insert(launch.end(), argv + 5, argv + argc);
        if (const std::optional<int> status =
                zin::AppCommandLine::runBeforeLaunch(int(launch.size()), launch.data(), busName)) {
            return *status;
        }
    }
    QApplication app(argc, argv);
    zin::installBackends();
    app.setQuitOnLastWindowClosed(false);
    const std::unique_ptr<zin::QuitSignals> quitSignals = zin::QuitSignals::install();
    if (!quitSignals) {
        say("no signal handlers");
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "quit") == 0) {
        return recordUntilQuit(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "instance") == 0) {
        return runOnce(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 5 && std::strcmp(argv[1], "app") == 0) {
        return runApp(QString::fromLocal8Bit(argv[2]), argv[3],
                      std::chrono::milliseconds(std::atoi(argv[4])));
    }
    std::fprintf(stderr, "usage: plio_app_child quit FOLDER | instance BUSNAME | "
                         "app BUSNAME FOLDER STEP_MS [ARGS...]\n");
    return 2;
}
