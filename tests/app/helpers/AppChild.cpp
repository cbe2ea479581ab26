// A child process for the shell's process tests, built from the application's own
// pieces:
//   plio_app_child quit <folder>     records with fake services until a signal quits it;
//                                    prints "recording", then "recording stopped" from
//                                    the stop and "loop ended" after the event loop.
//   plio_app_child instance <name>   one copy per bus name: prints "ready" and runs, or
//                                    "already running" and leaves; "activated" when a
//                                    later copy asks this one to come forward.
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
#include <cstring>
#include <filesystem>
#include <memory>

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
    std::fprintf(stderr, "usage: plio_app_child quit FOLDER | instance BUSNAME\n");
    return 2;
}
