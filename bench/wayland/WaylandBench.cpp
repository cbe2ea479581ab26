// SPDX-License-Identifier: GPL-3.0-or-later
// What a recording costs on Wayland, next to a GStreamer recorder fed by the same portal
// and measured in the same session: zinplio-record (ScreenCast portal + PipeWire) and
// `pipewiresrc ! videorate ! videoconvert ! x264enc` each record the 1920x1080 monitor of
// the headless mutter at 30 fps for the same time while a full-screen page scrolls (a new
// picture every frame) and the pointer glides all the time, with the writer's encoder
// settings (x264 superfast, High profile, ABR 4 Mbit/s, a key frame every 2 s). Both
// ask the portal for the cursor as metadata; the peer asks PipeWire for at most 30
// pictures a second, ours for at most 40 and paces them to 30 (the compositor drops a
// picture that comes sooner than its ceiling allows, so a ceiling of exactly 30 gets
// about 24 a second of a 60 Hz screen). The compositor's CPU is shown beside, also per
// real picture.
// The compositor hands out a new picture only when it has drawn one, so "real pictures
// written" (not repeats) tells how much each side really converted and encoded: under
// load the headless mutter (llvmpipe) may give the two runs different numbers, and the
// CPU ratio moves with them. Our "dropped" are pictures that came while the writer's queue
// was full; GStreamer instead holds the stream back, so the compositor sends it fewer.
// Three rounds, ours then the peer's each time; each round's figures are printed and the
// medians are judged against their goals.
// Figures: CPU seconds (user + system of the whole process tree) per recorded second,
// pictures lost (dropped, or repeated in place of a new one), the spacing of the cursor
// samples of our recording, and the x264 settings of both movies where they differ.
//
//   bench_wayland [SECONDS]            inside scripts/wayland-desktop.sh (run.sh sees to it)
//   bench_wayland --animate            the scrolling full-screen page
//   bench_wayland --glide              the pointer, back and forth across the screen
//   bench_wayland --peer SECONDS DIR   the portal session and the GStreamer recorder
#include "backends/portal/PortalScreenCaptureBackend.h"
#include "backends/portal/PortalScreenCast.h"
#include "base/UserDefaults.h"
#include "media/ScreenContent.h"
#include "media/X264Settings.h"
#include "recording/Track.h"
#include "wayland/MutterInput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRate = 30;
// The writer's settings for a real-time 1920x1080 recording (media/MovieWriter.h,
// capture/ScreenRecorder.cpp); the bench prints where the two movies' x264 settings
// differ, so a change on our side shows up here.
constexpr const char* kPreset = "superfast";
constexpr int kKbitPerSecond = 4000;
constexpr int kKeyInterval = 2 * kRate;
// Ours and the peer take turns this many times; the medians are judged.
constexpr int kRounds = 3;

// ------------------------------------------------------------------ the moving screen

// A borderless full-screen window whose page scrolls 420 px a second, painted on every
// frame the compositor asks for: every capture tick finds the whole screen changed.
class ScrollingPage final : public QRasterWindow {
public:
    ScrollingPage() {
        const auto pixels = zin::bench::makeDesktop(kWidth, 2 * kHeight);
        m_page = QImage(pixels->width(), pixels->height(), QImage::Format_RGB32);
        for (int y = 0; y < pixels->height(); ++y) {
            std::memcpy(m_page.scanLine(y), pixels->row(y), std::size_t(pixels->width()) * 4);
        }
        m_clock.start();
        connect(&m_tick, &QTimer::timeout, this, [this] { update(); });
        m_tick.start(16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const int offset = int(m_clock.elapsed() * 420 / 1000 % kHeight);
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(0, 0), m_page, QRect(0, offset, kWidth, kHeight));
    }

private:
    QImage m_page;
    QElapsedTimer m_clock;
    QTimer m_tick;
};

int animate(int argc, char** argv) {
    // Qt stops drawing a window whose frame callback is late (100 ms by default), and the
    // headless mutter's first frames under llvmpipe can take longer: it would never draw
    // again. No time limit, the page keeps being drawn at the compositor's pace.
    ::setenv("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT", "0", 1);
    QGuiApplication app(argc, argv);
    ScrollingPage page;
    page.resize(kWidth, kHeight);
    page.showFullScreen();
    return app.exec();
}

// The pointer gliding across the screen and back until the process is stopped.
int glide(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        zin::test::MutterInput input;
        for (;;) {
            input.glide(100, 100, kWidth - 100, kHeight - 100, 3s);
            input.glide(kWidth - 100, kHeight - 100, 100, kHeight / 2.0, 2s);
            input.glide(100, kHeight / 2.0, 100, 100, 1s);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_wayland: pointer: %s\n", error.what());
        return 1;
    }
}

// ------------------------------------------------------------------ running programs

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t spawn(std::vector<std::string> argv, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "bench_wayland: cannot run %s\n", args[0]);
        return -1;
    }
    return pid;
}

struct Exit {
    int status = -1;
    double cpuSeconds = 0; // user + system, with the children it waited for
};

Exit reap(pid_t pid) {
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Exit result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.cpuSeconds = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                        double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    return result;
}

// Waits up to `limit` for `pid` to end, then kills it.
Exit reapWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG | WNOWAIT) == 0 && ::kill(pid, 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    return reap(pid);
}

// ------------------------------------------------------------------ the peer

// Opens a portal screen cast of the monitor like ours does (cursor as metadata, the
// seeded grant) and records it with GStreamer, the PipeWire fd inherited. The portal
// session lives as long as this process's D-Bus connection, so GStreamer runs as a child.
int peer(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = std::atof(argv[2]);
    const fs::path dir = argv[3];
    zin::PortalScreenCastRequest request;
    request.cursorMode = zin::PortalScreenCastInfo::cursorMetadata;
    request.persist = true;
    request.restoreToken = zin::UserDefaults::standard().stringForKey(
        zin::PortalScreenCaptureBackend::restoreTokenKey);
    request.dialogTimeout = 20s;
    std::unique_ptr<zin::PortalScreenCast> cast;
    try {
        cast = zin::PortalScreenCast::open(request);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_wayland: portal: %s\n", error.what());
        return 1;
    }
    const int fd = ::dup(cast->pipeWireFd()); // without close-on-exec: gst-launch gets it
    const pid_t gst =
        spawn({"gst-launch-1.0", "-e", "-v", "pipewiresrc", "fd=" + std::to_string(fd),
               "path=" + std::to_string(cast->node()), "do-timestamp=true", "!",
               "video/x-raw,max-framerate=" + std::to_string(kRate) + "/1", "!", "videorate",
               "silent=false", "!", "video/x-raw,framerate=" + std::to_string(kRate) + "/1", "!",
               "videoconvert", "!", "video/x-raw,format=I420", "!", "x264enc",
               std::string("speed-preset=") + kPreset,
               // Average bit rate with no VBV buffer, as the writer asks libx264 for.
               "pass=cbr", "vbv-buf-capacity=0", "bitrate=" + std::to_string(kKbitPerSecond),
               "key-int-max=" + std::to_string(kKeyInterval), "!", "video/x-h264,profile=high", "!",
               "qtmux", "!", "filesink", "location=" + (dir / "peer.mov").string()},
              dir / "gst.out", dir / "gst.err");
    ::close(fd);
    if (gst < 0) {
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ::kill(gst, SIGINT); // -e: the end of stream goes through, the movie is finished
    const Exit done = reapWithin(gst, 30s);
    cast.reset();
    return done.status;
}

// ------------------------------------------------------------------ measuring

std::optional<fs::path> sessionDir() {
    const char* dir = std::getenv("ZIN_WAYLAND_SESSION");
    return dir != nullptr && *dir != 0 ? std::optional(fs::path(dir)) : std::nullopt;
}

// CPU seconds (user + system) a process has used so far, from /proc/PID/stat.
double cpuOf(int pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (pid <= 0 || end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
        if (i == 14 || i == 15) { // utime, stime
            ticks += std::atof(field.c_str());
        }
    }
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// A program run to its end with its CPU, and the compositor's CPU over the same time.
struct Measured {
    Exit exit;
    double wallSeconds = 0;
    double compositorPerSecond = 0;
    std::string out;
    std::string err;
};

Measured measure(std::vector<std::string> argv, const fs::path& scratch, int compositor) {
    Measured m;
    const double compositorBefore = cpuOf(compositor);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn(std::move(argv), scratch / "out", scratch / "err");
    if (pid < 0) {
        return m;
    }
    m.exit = reap(pid);
    m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.compositorPerSecond = (cpuOf(compositor) - compositorBefore) / m.wallSeconds;
    m.out = slurp(scratch / "out");
    m.err = slurp(scratch / "err");
    return m;
}

struct MovieInfo {
    long frames = 0;
    double duration = 0;
    zin::bench::X264Settings x264; // the encoder's settings, from its SEI text
};

MovieInfo inspect(const fs::path& movie, const fs::path& scratch) {
    MovieInfo info;
    const pid_t pid = spawn({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                             "-show_entries", "stream=nb_read_packets:format=duration", "-of",
                             "default=noprint_wrappers=1", movie.string()},
                            scratch / "probe", scratch / "probe.err");
    if (pid > 0 && reap(pid).status == 0) {
        const std::string text = slurp(scratch / "probe");
        std::smatch m;
        if (std::regex_search(text, m, std::regex(R"(nb_read_packets=(\d+))"))) {
            info.frames = std::stol(m[1]);
        }
        if (std::regex_search(text, m, std::regex(R"(duration=([0-9.]+))"))) {
            info.duration = std::stod(m[1]);
        }
    }
    info.x264 = zin::bench::x264Settings(slurp(movie));
    return info;
}

std::optional<long> lastNumberAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.rfind(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// One recording's figures.
struct Figures {
    bool ok = false;
    double cpuPerSecond = 0;
    double compositorPerSecond = 0;
    long frames = 0;  // in the movie
    long real = 0;    // pictures from the compositor written (not repeats)
    long missing = 0; // frames short of 30 x the length
    long lost = 0;    // pictures dropped or repeated in place of a new one
    std::vector<double> cursorIntervalsMs;
    zin::bench::X264Settings x264;
    std::string detail;
};

void print(const char* name, const Figures& f, double seconds) {
    const double expected = seconds * kRate;
    std::printf("  %-18s %6.3f CPU s per s  (mutter %5.3f)   %5ld frames   %4ld lost (%5.2f%%)   "
                "%s\n",
                name, f.cpuPerSecond, f.compositorPerSecond, f.frames, f.lost,
                100.0 * double(f.lost) / expected, f.detail.c_str());
}

void stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        reapWithin(pid, 5s);
    }
}

Figures recordOurs(const fs::path& bin, double seconds, const fs::path& scratch, int compositor) {
    const Measured ours =
        measure({(bin / "zinplio-record").string(), "--seconds", std::to_string(seconds)}, scratch,
                compositor);
    Figures zin;
    zin.compositorPerSecond = ours.compositorPerSecond;
    if (ours.exit.status != 0) {
        std::fprintf(stderr, "bench_wayland: zinplio-record failed:\n%s", ours.err.c_str());
        return zin;
    }
    std::smatch m;
    const std::regex counts(R"((\d+) frames \((\d+) repeated\), (\d+) dropped)");
    long repeated = 0, dropped = 0;
    if (std::regex_search(ours.err, m, counts)) {
        zin.frames = std::stol(m[1]);
        repeated = std::stol(m[2]);
        dropped = std::stol(m[3]);
    }
    std::string folder = ours.out;
    while (!folder.empty() && folder.back() == '\n') {
        folder.pop_back();
    }
    folder = folder.substr(folder.rfind('\n') == std::string::npos ? 0 : folder.rfind('\n') + 1);
    zin::Track track;
    try {
        track = zin::Track::read(fs::path(folder) / "track.json");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_wayland: %s\n", error.what());
    }
    for (std::size_t i = 1; i < track.samples.size(); ++i) {
        zin.cursorIntervalsMs.push_back((track.samples[i].t - track.samples[i - 1].t) * 1000);
    }
    zin.cpuPerSecond = ours.exit.cpuSeconds / (track.duration > 0 ? track.duration : seconds);
    const MovieInfo movie = inspect(fs::path(folder) / "video.mov", scratch);
    zin.x264 = movie.x264;
    // Pictures dropped are missing from the movie: counted once.
    zin.missing = std::max(0L, long(std::lround(track.duration * kRate)) -
                                   std::max(zin.frames, movie.frames));
    zin.real = zin.frames - repeated;
    zin.lost = repeated + std::max(dropped, zin.missing);
    zin.detail = std::to_string(dropped) + " dropped, " + std::to_string(repeated) + " repeated, " +
                 std::to_string(zin.missing) + " missing; " + std::to_string(zin.real) +
                 " real pictures written";
    zin.ok = true;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return zin;
}

// The peer: GStreamer fed by a portal screen cast of its own.
Figures recordPeer(const fs::path& self, double seconds, const fs::path& scratch, int compositor) {
    const Measured gst = measure(
        {self.string(), "--peer", std::to_string(seconds), scratch.string()}, scratch, compositor);
    Figures peer;
    peer.compositorPerSecond = gst.compositorPerSecond;
    if (gst.exit.status != 0) {
        std::fprintf(stderr, "bench_wayland: the GStreamer peer failed:\n%s%s", gst.err.c_str(),
                     slurp(scratch / "gst.err").c_str());
        return peer;
    }
    const std::string log = slurp(scratch / "gst.out");
    const MovieInfo movie = inspect(scratch / "peer.mov", scratch);
    peer.x264 = movie.x264;
    peer.frames = movie.frames;
    const long duplicated = lastNumberAfter(log, "duplicate = ").value_or(0);
    const long surplus = lastNumberAfter(log, "drop = ").value_or(0);
    peer.missing = std::max(0L, long(std::lround(seconds * kRate)) - movie.frames);
    peer.real = movie.frames - duplicated;
    peer.lost = duplicated + peer.missing;
    peer.detail = std::to_string(duplicated) + " duplicated, " + std::to_string(peer.missing) +
                  " missing; " + std::to_string(peer.real) + " real pictures written (" +
                  std::to_string(surplus) + " surplus dropped by videorate)";
    peer.cpuPerSecond = gst.exit.cpuSeconds / seconds;
    peer.ok = true;
    return peer;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Get>
double medianOf(const std::vector<Figures>& runs, Get get) {
    std::vector<double> values;
    for (const Figures& f : runs) {
        if (f.ok) {
            values.push_back(get(f));
        }
    }
    return median(std::move(values));
}

const char* verdict(bool met) {
    return met ? "PASS" : "FAIL";
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "--animate") {
        return animate(argc, argv);
    }
    if (mode == "--glide") {
        return glide(argc, argv);
    }
    if (mode == "--peer" && argc >= 4) {
        return peer(argc, argv);
    }
    const std::optional<fs::path> session = sessionDir();
    if (!session || std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fprintf(stderr,
                     "usage: bench_wayland [SECONDS]  (inside scripts/wayland-desktop.sh)\n");
        return 2;
    }
    const double seconds = argc >= 2 ? std::atof(argv[1]) : 20;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path bin = self.parent_path();
    const fs::path scratch = *session / "home" / "bench-wayland";
    fs::create_directories(scratch);

    // The seeded grant: its restore token goes where the app keeps it.
    std::string token;
    std::ifstream(*session / "restore-token") >> token;
    if (token.empty()) {
        std::fprintf(stderr, "bench_wayland: the session has no seeded screen-cast grant\n");
        return 1;
    }
    zin::UserDefaults::standard().setString(zin::PortalScreenCaptureBackend::restoreTokenKey,
                                            token);
    int compositor = 0;
    std::ifstream(*session / "pids" / "mutter") >> compositor;

    // The page and the pointer, in processes of their own so their CPU counts for neither.
    const pid_t page =
        spawn({self.string(), "--animate"}, scratch / "animate.out", scratch / "animate.err");
    const pid_t pointer =
        spawn({self.string(), "--glide"}, scratch / "glide.out", scratch / "glide.err");
    std::this_thread::sleep_for(3s); // the page is up and scrolling, the pointer moving
    const double settleBefore = cpuOf(compositor);
    std::this_thread::sleep_for(2s);
    const double idleCompositor = (cpuOf(compositor) - settleBefore) / 2;

    std::printf("wayland: %dx%d at %d fps for %.0f s of a scrolling full-screen page under a "
                "gliding pointer (headless mutter, ScreenCast portal, PipeWire), %d rounds "
                "alternating\n",
                kWidth, kHeight, kRate, seconds, kRounds);
    std::fflush(stdout);

    std::vector<Figures> ours;
    std::vector<Figures> peers;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(recordOurs(bin, seconds, scratch, compositor));
        peers.push_back(recordPeer(self, seconds, scratch, compositor));
        print("zinplio-record", ours.back(), seconds);
        print("gst x264enc", peers.back(), seconds);
        std::fflush(stdout);
    }
    stop(pointer);
    stop(page);

    std::printf("  mutter with the page and pointer alone: %.3f CPU s per s\n", idleCompositor);
    std::printf("  medians of %d rounds, ours / gst:\n", kRounds);
    const auto real = [](const Figures& f) { return double(f.real); };
    const auto missing = [](const Figures& f) { return double(f.missing); };
    const auto cpu = [](const Figures& f) { return f.cpuPerSecond; };
    const auto compositorCpu = [](const Figures& f) { return f.compositorPerSecond; };
    const auto perPicture = [&](const Figures& f, double perSecond) {
        return f.real > 0 ? perSecond * seconds / double(f.real) * 1000 : NAN;
    };
    const double ourReal = medianOf(ours, real), peerReal = medianOf(peers, real);
    std::printf("  real pictures written:  %6.0f / %6.0f (goal: at least the peer's)   %s\n",
                ourReal, peerReal, verdict(ourReal >= peerReal));
    const double ourMissing = medianOf(ours, missing), peerMissing = medianOf(peers, missing);
    std::printf("  frames missing:         %6.0f / %6.0f (goal: <= the peer's and <= %.0f)   %s\n",
                ourMissing, peerMissing, seconds * kRate * 0.01,
                verdict(ourMissing <= peerMissing && ourMissing <= seconds * kRate * 0.01));
    const double ourMutter = medianOf(ours, compositorCpu);
    const double peerMutter = medianOf(peers, compositorCpu);
    std::printf(
        "  mutter CPU s per s:     %6.3f / %6.3f = %.2f (goal <= 1.05)   %s;  per real "
        "picture %.2f / %.2f ms\n",
        ourMutter, peerMutter, ourMutter / peerMutter, verdict(ourMutter <= 1.05 * peerMutter),
        medianOf(ours, [&](const Figures& f) { return perPicture(f, f.compositorPerSecond); }),
        medianOf(peers, [&](const Figures& f) { return perPicture(f, f.compositorPerSecond); }));
    const double ourCpu = medianOf(ours, cpu), peerCpu = medianOf(peers, cpu);
    std::printf("  recorder CPU s per s:   %6.3f / %6.3f = %.2f (goal <= 0.80)   %s;  per real "
                "picture %.2f / %.2f ms\n",
                ourCpu, peerCpu, ourCpu / peerCpu, verdict(ourCpu <= 0.8 * peerCpu),
                medianOf(ours, [&](const Figures& f) { return perPicture(f, f.cpuPerSecond); }),
                medianOf(peers, [&](const Figures& f) { return perPicture(f, f.cpuPerSecond); }));
    std::vector<double> intervalsMs;
    for (const Figures& f : ours) {
        intervalsMs.insert(intervalsMs.end(), f.cursorIntervalsMs.begin(),
                           f.cursorIntervalsMs.end());
    }
    if (!intervalsMs.empty()) {
        std::sort(intervalsMs.begin(), intervalsMs.end());
        const auto at = [&](double q) {
            return intervalsMs[std::size_t(q * double(intervalsMs.size() - 1))];
        };
        std::printf("  cursor sample interval while recording: p50 %.1f ms, p99 %.1f ms, max "
                    "%.1f ms (goal p99 <= 20 ms)   %s\n",
                    at(0.5), at(0.99), intervalsMs.back(), verdict(at(0.99) <= 20));
    }
    // Every x264 setting that differs between the two movies, as each side's x264 wrote
    // it into its stream.
    if (!ours.front().x264.empty() && !peers.front().x264.empty()) {
        const std::string differing =
            zin::bench::differingX264Settings(ours.front().x264, peers.front().x264);
        std::printf("  x264 settings ours/gst that differ:%s\n",
                    differing.empty() ? " none" : differing.c_str());
    }
    const bool ok = std::all_of(ours.begin(), ours.end(), [](const Figures& f) { return f.ok; }) &&
                    std::all_of(peers.begin(), peers.end(), [](const Figures& f) { return f.ok; });
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return ok ? 0 : 1;
}
