// SPDX-License-Identifier: GPL-3.0-or-later
// zinplio-record: records the display under the pointer (as the hot key does) or one
// window into a new recording folder, with the system sound and/or the microphone when
// asked, until N seconds have passed or SIGINT / SIGTERM
// arrives, then finishes the movie and the track and prints the folder's path as the
// last line of stdout. Exit status 0 on success (also for --help and --version); 1 when
// the recording fails or its source went away while recording (the message on stderr;
// what was recorded is kept and its folder still printed); 2 for bad arguments
// ("zinplio-record: " and why, then the usage, on stderr), before anything starts.
//
// With --recover FOLDER it records nothing: it finishes a folder whose recording was
// cut off (the process killed), rebuilding track.json from the folder's track journal
// (from the movie alone, saying so, when the journal is gone or unreadable), and prints
// the folder; exit 1 with the reason when the folder is not such a folder or
// cannot be finished.
#include "backends/Backends.h"
#include "base/HomeFolder.h"
#include "base/ProcessMemory.h"
#include "capture/RecordingTarget.h"
#include "capture/ScreenRecorder.h"
#include "capture/source/ScreenCaptureBackend.h"
#include "cli/CommandLine.h"
#include "i18n/L.h"
#include "recording/PlioError.h"
#include "recording/PlioFolders.h"
#include "recording/RecordingFolder.h"
#include "recording/RecordingRecovery.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The longest recording asked for with --seconds: a day.
constexpr double kMaxSeconds = 24 * 60 * 60;

struct Options {
    std::optional<double> seconds;
    std::optional<std::uint32_t> windowID;
    std::optional<fs::path> recover;
    bool systemAudio = false;
    bool microphone = false;
    bool help = false;
    bool version = false;
};

// The options in `parser`; made once for parsing and once for the usage.
struct OptionDefinitions {
    QCommandLineOption seconds{"seconds", {}, "N"};
    QCommandLineOption window{"window", {}, "WINDOW_ID"};
    QCommandLineOption systemAudio{"system-audio"};
    QCommandLineOption microphone{"microphone"};
    QCommandLineOption recover{"recover", {}, "FOLDER"};

    explicit OptionDefinitions(QCommandLineParser& parser) {
        seconds.setDescription(QStringLiteral("Stop after N seconds (more than 0, at most %1); "
                                              "else on Ctrl-C or SIGTERM.")
                                   .arg(kMaxSeconds));
        window.setDescription(QStringLiteral("Record the window WINDOW_ID (decimal or 0x hex, as "
                                             "xdotool and wmctrl print it) instead of the "
                                             "display under the pointer."));
        systemAudio.setDescription(
            QStringLiteral("Also record what the computer plays, into an audio track."));
        microphone.setDescription(
            QStringLiteral("Also record the default microphone, into an audio track."));
        recover.setDescription(QStringLiteral(
            "Record nothing: finish FOLDER, a recording cut off before it ended (video.mov, "
            "no track.json), from its track.journal or else from the movie alone, and print "
            "it."));
        parser.setApplicationDescription(
            QStringLiteral("Records the display under the pointer, or one window, into a new "
                           "folder of the recordings folder, and prints the folder's path."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({seconds, window, systemAudio, microphone, recover});
    }
};

const char* const kProgram = "zinplio-record";

std::string usage() {
    QCommandLineParser parser;
    const OptionDefinitions definitions(parser);
    return zin::CommandLine::usage(parser, "usage: zinplio-record [options]");
}

std::uint32_t parseWindowID(const std::string& text) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(first, last, id, hex ? 16 : 10);
    if (first == last || error != std::errc() || end != last || id == 0) {
        throw std::invalid_argument("bad window id: " + text);
    }
    return id;
}

// Refused before anything starts: a count the steady clock cannot add to now would
// overflow its signed duration.
double parseSeconds(const std::string& text) {
    std::size_t used = 0;
    double seconds = 0;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !(seconds > 0 && seconds <= kMaxSeconds)) {
        throw std::invalid_argument("bad number of seconds: " + text + " (more than 0, at most " +
                                    std::to_string(int(kMaxSeconds)) + ")");
    }
    return seconds;
}

Options parse(const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    const OptionDefinitions definitions(parser);
    zin::CommandLine::parse(parser, kProgram, arguments);
    if (const QStringList stray = parser.positionalArguments(); !stray.isEmpty()) {
        throw std::invalid_argument("unknown argument: " + stray.front().toStdString());
    }
    Options options;
    options.help = zin::CommandLine::wantsHelp(parser);
    options.version = parser.isSet(QStringLiteral("version"));
    if (parser.isSet(definitions.seconds)) {
        options.seconds = parseSeconds(parser.value(definitions.seconds).toStdString());
    }
    if (parser.isSet(definitions.window)) {
        options.windowID = parseWindowID(parser.value(definitions.window).toStdString());
    }
    options.systemAudio = parser.isSet(definitions.systemAudio);
    options.microphone = parser.isSet(definitions.microphone);
    if (parser.isSet(definitions.recover)) {
        const std::string folder = parser.value(definitions.recover).toStdString();
        if (folder.empty()) {
            throw std::invalid_argument("--recover needs a folder");
        }
        options.recover = fs::path(folder);
    }
    return options;
}

// A folder of its own: two recordings started within the same second would get the
// same stamp, and the earlier one must never be touched. Waits for the next second.
fs::path newEmptyFolder() {
    for (int attempt = 0;; ++attempt) {
        const fs::path folder = zin::PlioFolders::newFolder();
        if (!fs::exists(zin::RecordingFolder::movie(folder)) &&
            !fs::exists(zin::RecordingFolder::track(folder))) {
            return folder;
        }
        if (attempt == 3) {
            return folder; // the recorder refuses to overwrite the movie and says so
        }
        std::this_thread::sleep_for(300ms);
    }
}

// Why the recording ended.
class StopReason {
public:
    void setError(std::exception_ptr error) {
        std::lock_guard lock(m_mutex);
        if (!m_error) {
            m_error = std::move(error);
        }
        m_hasError.store(true);
    }
    bool hasError() const { return m_hasError.load(); }
    std::exception_ptr error() const {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    mutable std::mutex m_mutex;
    std::exception_ptr m_error;
    std::atomic<bool> m_hasError = false;
};

// Waits until the deadline, a SIGINT / SIGTERM (blocked in every thread, so they wait
// here as pending signals), or a stream error.
void waitForEnd(const sigset_t& stopSignals,
                std::optional<std::chrono::steady_clock::time_point> end,
                const StopReason& reason) {
    for (;;) {
        if (reason.hasError()) {
            return;
        }
        auto slice = std::chrono::nanoseconds(20ms);
        if (end) {
            const auto left = *end - std::chrono::steady_clock::now();
            if (left <= 0ns) {
                return;
            }
            slice = std::min(slice, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        }
        const timespec timeout{0, long(slice.count())};
        if (sigtimedwait(&stopSignals, nullptr, &timeout) > 0) {
            return;
        }
    }
}

// --recover: the folder on stdout and 0, or the reason on stderr and 1.
int recoverFolder(const fs::path& folder) {
    std::error_code ignored;
    if (!fs::exists(zin::RecordingFolder::movie(folder), ignored) ||
        fs::exists(zin::RecordingFolder::track(folder), ignored)) {
        std::fprintf(stderr,
                     "zinplio-record: %s is not an interrupted recording (it needs video.mov and "
                     "no track.json)\n",
                     folder.c_str());
        return 1;
    }
    try {
        // Asked for by name: a movie that plays is kept even without its journal.
        const zin::PlioRecording recording =
            zin::RecordingRecovery::recover(folder, zin::RecordingRecovery::JournalNeed::optional);
        if (!recording.notice.empty()) {
            std::fprintf(stderr, "zinplio-record: %s\n", recording.notice.c_str());
        }
        std::fprintf(stderr, "zinplio-record: recovered %.2f s, %zu cursor samples\n",
                     recording.track.duration, recording.track.samples.size());
        std::printf("%s\n", folder.c_str());
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zinplio-record: %s: %s\n", folder.c_str(),
                     zin::userMessage(error).c_str());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Before Qt and any thread: the settings and the recordings go under the real home.
    zin::settleHomeVariable();
    zin::keepLargeBlocksMapped(); // a long recording or export must not grow with time
    zin::declineHugePages();
    // Before any thread exists, so every thread inherits the mask: the stopSignals then only
    // ever end the wait below, and a second Ctrl-C cannot cut the finishing short.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The language store behind the error texts and the Movies folder go through Qt.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ZinPlio");

    Options options;
    try {
        options = parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "zinplio-record: %s\n%s", error.what(), usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(zin::CommandLine::versionLine(kProgram).c_str(), stdout);
        return 0;
    }
    // After the options, so that --verbose already shows which backend is chosen.
    zin::installBackends();
    if (options.recover) {
        return recoverFolder(*options.recover);
    }

    StopReason reason;
    zin::ScreenRecorder recorder;
    recorder.setOnError([&reason](std::exception_ptr error) { reason.setError(std::move(error)); });

    try {
        const zin::RecordingTarget target = options.windowID
                                                ? zin::RecordingTarget::window(*options.windowID)
                                                : zin::RecordingTarget::displayUnderPointer();
        const fs::path folder = newEmptyFolder();
        // Ctrl-C or SIGTERM while the start waits (the desktop's dialog may be up for as
        // long as nobody answers it): the wait gives up, or the recording that just began
        // ends at once, its files finished.
        std::atomic<bool> starting = true;
        std::atomic<bool> stopAsked = false;
        std::thread startWatch([&] {
            const timespec slice{0, 50'000'000};
            while (starting.load()) {
                if (sigtimedwait(&stopSignals, nullptr, &slice) > 0) {
                    stopAsked = true;
                    zin::ScreenCaptureBackend::shared().cancelPrepare();
                    return;
                }
            }
        });
        try {
            recorder.start(target.target, folder, target.excludingBundleIDs, options.systemAudio,
                           options.microphone);
            starting = false;
            startWatch.join();
        } catch (...) {
            starting = false;
            startWatch.join();
            // A start that wrote nothing (the desktop's dialog closed, a refusal) leaves
            // no empty folder behind.
            std::error_code ignored;
            if (fs::is_empty(folder, ignored)) {
                fs::remove(folder, ignored);
            }
            throw;
        }
        std::fprintf(stderr, "zinplio-record: recording into %s\n", folder.c_str());
        const zin::CaptureAbilities abilities = zin::ScreenCaptureBackend::shared().abilities();
        if (abilities.pointer == zin::CaptureAbilities::Pointer::withFrames &&
            !abilities.globalButtons) {
            std::fprintf(stderr, "zinplio-record: %s\n",
                         zin::L("Trên màn hình nền này ZinPlio không thấy cú nhấp chuột, nên clip "
                                "không tự phóng to theo cú nhấp (con trỏ vẫn được vẽ). Để bật: "
                                "thêm tài khoản của bạn vào nhóm “input” (sudo usermod -aG input "
                                "$USER), rồi đăng nhập lại.")
                             .c_str());
        }

        std::optional<std::chrono::steady_clock::time_point> end;
        if (stopAsked) {
            end = std::chrono::steady_clock::now();
        } else if (options.seconds) {
            end = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(*options.seconds));
        }
        waitForEnd(stopSignals, end, reason);
        if (const std::exception_ptr error = reason.error()) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& stopped) {
                std::fprintf(stderr, "zinplio-record: the recording stopped by itself: %s\n",
                             zin::userMessage(stopped).c_str());
            }
        }

        const zin::PlioRecording recording = recorder.stop();
        const zin::ScreenRecorder::Statistics counts = recorder.statistics();
        std::fprintf(
            stderr,
            "zinplio-record: %.2f s, %lldx%lld, %lld frames (%lld repeated), %lld dropped, "
            "%zu cursor samples, %zu audio tracks\n",
            recording.duration, static_cast<long long>(recording.track.width),
            static_cast<long long>(recording.track.height),
            static_cast<long long>(counts.written + counts.repeated),
            static_cast<long long>(counts.repeated), static_cast<long long>(counts.dropped),
            recording.track.samples.size(), recording.audioTracks.size());
        std::fflush(stderr);
        std::printf("%s\n", recording.folder.c_str());
        std::fflush(stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zinplio-record: %s\n", zin::userMessage(error).c_str());
        return 1;
    }
    return reason.hasError() ? 1 : 0;
}
