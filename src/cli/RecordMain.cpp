// zinplio-record: records the display under the pointer (as the hot key does) or one
// window into a new recording folder, with the system sound and/or the microphone when
// asked, until N seconds have passed or SIGINT / SIGTERM
// arrives, then finishes the movie and the track and prints the folder's path as the
// last line of stdout. Exit status 0 on success; 1 when the recording fails or its
// source went away while recording (the message on stderr; what was recorded is kept
// and its folder still printed); 2 for bad arguments.
#include "backends/Backends.h"
#include "capture/RecordingTarget.h"
#include "capture/ScreenRecorder.h"
#include "recording/PlioFolders.h"

#include <QCoreApplication>

#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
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

struct Options {
    std::optional<double> seconds;
    std::optional<std::uint32_t> windowID;
    bool systemAudio = false;
    bool microphone = false;
    bool help = false;
};

const char* const kUsage =
    "usage: zinplio-record [--seconds N] [--window WINDOW_ID] [--system-audio] [--microphone]\n"
    "Records the display under the pointer, or the window WINDOW_ID (decimal or 0x hex,\n"
    "as xdotool and wmctrl print it), into a new folder of the recordings folder. Stops\n"
    "after N seconds, or on Ctrl-C / SIGTERM, and prints the folder's path.\n"
    "--system-audio also records what the computer plays, --microphone the default\n"
    "microphone, each into an audio track of its own (both off by default).\n";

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

double parseSeconds(const std::string& text) {
    std::size_t used = 0;
    double seconds = 0;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !std::isfinite(seconds) || seconds <= 0) {
        throw std::invalid_argument("bad number of seconds: " + text);
    }
    return seconds;
}

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) {
                throw std::invalid_argument(a + " needs a value");
            }
            return arguments[++i];
        };
        if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--seconds") {
            options.seconds = parseSeconds(value());
        } else if (a == "--window") {
            options.windowID = parseWindowID(value());
        } else if (a == "--system-audio") {
            options.systemAudio = true;
        } else if (a == "--microphone") {
            options.microphone = true;
        } else {
            throw std::invalid_argument("unknown argument: " + a);
        }
    }
    return options;
}

// A folder of its own: two recordings started within the same second would get the
// same stamp, and the earlier one must never be touched. Waits for the next second.
fs::path newEmptyFolder() {
    for (int attempt = 0;; ++attempt) {
        const fs::path folder = zin::PlioFolders::newFolder();
        if (!fs::exists(folder / "video.mov") && !fs::exists(folder / "track.json")) {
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

} // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the mask: the stopSignals then only
    // ever end the wait below, and a second Ctrl-C cannot cut the finishing short.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The language store behind the error texts and the Movies folder go through Qt.
    QCoreApplication app(argc, argv);
    zin::installBackends();
    QCoreApplication::setApplicationName("ZinPlio");

    Options options;
    try {
        options = parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "zinplio-record: %s\n%s", error.what(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    StopReason reason;
    zin::ScreenRecorder recorder;
    recorder.setOnError([&reason](std::exception_ptr error) { reason.setError(std::move(error)); });

    try {
        const zin::RecordingTarget target = options.windowID
                                                ? zin::RecordingTarget::window(*options.windowID)
                                                : zin::RecordingTarget::displayUnderPointer();
        const fs::path folder = newEmptyFolder();
        recorder.start(target.target, folder, target.excludingBundleIDs, options.systemAudio,
                       options.microphone);
        std::fprintf(stderr, "zinplio-record: recording into %s\n", folder.c_str());

        std::optional<std::chrono::steady_clock::time_point> end;
        if (options.seconds) {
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
                             stopped.what());
            }
        }

        const zin::PlioRecording recording = recorder.stop();
        const zin::ScreenRecorder::Statistics counts = recorder.statistics();
        std::fprintf(stderr,
                     "zinplio-record: %.2f s, %dx%d, %lld frames (%lld repeated), %lld dropped, "
                     "%zu cursor samples, %zu audio tracks\n",
                     recording.duration, recording.track.width, recording.track.height,
                     static_cast<long long>(counts.written + counts.repeated),
                     static_cast<long long>(counts.repeated),
                     static_cast<long long>(counts.dropped), recording.track.samples.size(),
                     recording.audioTracks.size());
        std::fflush(stderr);
        std::printf("%s\n", recording.folder.c_str());
        std::fflush(stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zinplio-record: %s\n", error.what());
        return 1;
    }
    return reason.hasError() ? 1 : 0;
}
