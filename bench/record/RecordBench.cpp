// SPDX-License-Identifier: GPL-3.0-or-later
// What a recording costs, next to ffmpeg's own screen recorder measured in the same run:
// zinplio-record and `ffmpeg -f x11grab` each record the 1920x1080 display at 30 fps
// for the same time, with the same encoder settings (the writer's real-time x264 preset,
// High profile, ABR 4 Mbit/s, a key frame every 2 s, fragmented QuickTime movie; the
// settings that still differ, as each x264 wrote them into its stream, are printed), on
// two screens:
//   page:      a full-screen page scrolls (the whole picture new every frame);
//   terminal:  a full-screen xterm scrolls text without end while the pointer moves all
//              the time (many small damaged areas, a cursor sample that always changes);
//   busy:      the terminal scene while one busy process per core keeps every core busy;
//   loaded:    the same with four busy processes per core (a load average of 8 on two
//              cores), where the X server's share of the cores delays the cursor's replies.
// Figures: CPU seconds (user + system of the whole process) per recorded second,
// pictures lost (dropped, or repeated in place of a new one), and the spacing of the
// cursor samples of our recording.
//
//   bench_record BIN_DIR [SECONDS] [SCENE...]   inside a display (bench/record/run.sh)
//   bench_record --change-screen                the scrolling page (started by the above)
//   bench_record --move-pointer                 the pointer on a loop (likewise)
//   bench_record --spin                         a busy process (likewise)
#include "media/MovieWriter.h"
#include "media/ScreenContent.h"
#include "media/X264Settings.h"
#include "recording/Track.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRate = 30;

void sleepUntilNextTick(timespec& next) {
    next.tv_nsec += 1'000'000'000 / 60;
    if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        next.tv_sec += 1;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

// A borderless full-screen window whose page scrolls 7 px at 60 Hz: every capture
// tick finds the whole screen changed, as when a long page scrolls under the pointer.
int changeScreen() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "bench_record: no display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const int pageHeight = 2 * kHeight;
    const xcb_pixmap_t page = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, page, screen->root, kWidth, pageHeight);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, page, 0, nullptr);
    const auto pixels = zin::bench::makeDesktop(kWidth, pageHeight);
    constexpr int kRows = 32; // well below the request size limit
    for (int y = 0; y < pageHeight; y += kRows) {
        const int rows = std::min(kRows, pageHeight - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, page, gc, kWidth, rows, 0, std::int16_t(y), 0,
                      screen->root_depth, std::uint32_t(rows * pixels->bytesPerRow()),
                      pixels->row(y));
    }
    xcb_map_window(c, window);
    xcb_flush(c);

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long frame = 0;; ++frame) {
        const int offset = int(frame * 7 % kHeight);
        xcb_copy_area(c, page, window, gc, 0, std::int16_t(offset), 0, 0, kWidth, kHeight);
        // A round trip each frame: never more than one frame queued in the server.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) {
            return 1;
        }
        sleepUntilNextTick(next);
    }
}

// Moves the pointer at 60 Hz along a loop over most of the screen, as a hand that
// never rests (XTEST, so the server sees real motion).
int movePointer() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "bench_record: no display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long frame = 0;; ++frame) {
        const double a = double(frame) / 60.0 * 1.3;
        const auto x = std::int16_t(kWidth / 2 + std::cos(a) * kWidth * 0.4);
        const auto y = std::int16_t(kHeight / 2 + std::sin(2 * a) * kHeight * 0.35);
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, x, y, 0);
        xcb_flush(c);
        if (xcb_connection_has_error(c)) {
            return 1;
        }
        sleepUntilNextTick(next);
    }
}

int spin() {
    volatile unsigned long n = 0;
    for (;;) {
        n = n + 1;
    }
}

struct Run {
    int status = -1;
    double cpuSeconds = 0; // user + system
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `argv` to its end with stdout and stderr in files; CPU from wait4's rusage.
Run run(std::vector<std::string> argv, const fs::path& scratch) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    Run result;
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "bench_record: cannot run %s\n", args[0]);
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.cpuSeconds = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                        double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    result.out = slurp(scratch / "out");
    result.err = slurp(scratch / "err");
    return result;
}

std::optional<long> lastNumberAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.rfind(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

struct Figures {
    double cpuPerSecond = 0;
    long frames = 0;
    long lost = 0; // pictures dropped or repeated in place of a new one
    std::string detail;
};

void print(const char* name, const Figures& f, double seconds) {
    const double expected = seconds * kRate;
    std::printf("  %-16s %6.3f CPU s per s   %5ld frames   %4ld lost (%5.2f%%)   %s\n", name,
                f.cpuPerSecond, f.frames, f.lost, 100.0 * double(f.lost) / expected,
                f.detail.c_str());
}

pid_t spawnSelf(const char* flag) {
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string arg = flag;
    char* args[] = {self.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "bench_record: cannot start %s\n", flag);
        return 0;
    }
    return pid;
}

pid_t spawnTerminal() {
    // A full-screen terminal (6x13 cells) listing files without end: many small damaged
    // areas every frame, as when a build or a log scrolls by.
    std::vector<std::string> argv = {
        "xterm", "-geometry", "320x83+0+0", "-fn", "fixed",
        "+sb",   "-e",        "sh",         "-c",  "while :; do ls -lR /usr; done"};
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xterm", nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "bench_record: cannot start xterm\n");
        return 0;
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// Records the display as it is now with both recorders and prints the figures.
bool measure(const fs::path& bin, double seconds, const fs::path& scratch) {
    const std::string secondsText = std::to_string(seconds);

    // Ours. The recordings folder goes under the scratch folder (HOME decides it).
    ::setenv("HOME", scratch.c_str(), 1);
    const Run ours = run({(bin / "zinplio-record").string(), "--seconds", secondsText}, scratch);
    Figures zin;
    std::vector<double> intervalsMs;
    zin::bench::X264Settings ourSettings;
    if (ours.status != 0) {
        std::fprintf(stderr, "bench_record: zinplio-record failed:\n%s", ours.err.c_str());
    } else {
        std::smatch m;
        const std::regex counts(R"((\d+) frames \((\d+) repeated\), (\d+) dropped)");
        if (std::regex_search(ours.err, m, counts)) {
            zin.frames = std::stol(m[1]);
            const long repeated = std::stol(m[2]);
            const long dropped = std::stol(m[3]);
            zin.lost = repeated + dropped;
            zin.detail =
                std::to_string(dropped) + " dropped, " + std::to_string(repeated) + " repeated";
        }
        std::string folder = ours.out;
        while (!folder.empty() && folder.back() == '\n') {
            folder.pop_back();
        }
        folder =
            folder.substr(folder.rfind('\n') == std::string::npos ? 0 : folder.rfind('\n') + 1);
        const zin::Track track = zin::Track::read(fs::path(folder) / "track.json");
        for (std::size_t i = 1; i < track.samples.size(); ++i) {
            intervalsMs.push_back((track.samples[i].t - track.samples[i - 1].t) * 1000);
        }
        zin.cpuPerSecond = ours.cpuSeconds / track.duration;
        ourSettings = zin::bench::x264Settings(slurp(fs::path(folder) / "video.mov"));
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // ffmpeg's own X11 recorder with the writer's settings.
    const char* display = std::getenv("DISPLAY");
    const Run peer = run({"ffmpeg",
                          "-hide_banner",
                          "-nostdin",
                          "-y",
                          "-f",
                          "x11grab",
                          "-framerate",
                          std::to_string(kRate),
                          "-video_size",
                          std::to_string(kWidth) + "x" + std::to_string(kHeight),
                          "-draw_mouse",
                          "0",
                          "-i",
                          std::string(display) + "+0,0",
                          "-t",
                          secondsText,
                          "-c:v",
                          "libx264",
                          "-preset",
                          zin::kRealTimeVideoPreset,
                          "-profile:v",
                          "high",
                          "-b:v",
                          "4000000",
                          "-g",
                          std::to_string(2 * kRate),
                          "-pix_fmt",
                          "yuv420p",
                          "-colorspace",
                          "bt709",
                          "-color_primaries",
                          "bt709",
                          "-color_trc",
                          "bt709",
                          "-color_range",
                          "tv",
                          "-movflags",
                          "frag_keyframe+empty_moov",
                          "-f",
                          "mov",
                          (scratch / "ffmpeg.mov").string()},
                         scratch);
    Figures ff;
    if (peer.status != 0) {
        std::fprintf(stderr, "bench_record: ffmpeg failed:\n%s", peer.err.c_str());
    } else {
        ff.frames = lastNumberAfter(peer.err, "frame=").value_or(0);
        const long dup = lastNumberAfter(peer.err, "dup=").value_or(0);
        const long drop = lastNumberAfter(peer.err, "drop=").value_or(0);
        const long missing = std::max(0L, long(seconds * kRate) - ff.frames);
        ff.lost = dup + drop + missing;
        ff.detail = std::to_string(drop) + " dropped, " + std::to_string(dup) + " duplicated, " +
                    std::to_string(missing) + " missing";
        ff.cpuPerSecond = peer.cpuSeconds / seconds;
    }
    const auto peerSettings = zin::bench::x264Settings(slurp(scratch / "ffmpeg.mov"));

    print("zinplio-record", zin, seconds);
    print("ffmpeg x11grab", ff, seconds);
    if (zin.cpuPerSecond > 0 && ff.cpuPerSecond > 0) {
        const double ratio = zin.cpuPerSecond / ff.cpuPerSecond;
        std::printf("  CPU ratio zinplio-record / ffmpeg: %.2f (goal <= 0.80) %s\n", ratio,
                    ratio <= 0.8 ? "PASS" : "FAIL");
    }
    if (!intervalsMs.empty()) {
        std::sort(intervalsMs.begin(), intervalsMs.end());
        const auto at = [&](double q) {
            return intervalsMs[std::size_t(q * double(intervalsMs.size() - 1))];
        };
        const bool met = at(0.99) <= 20 && intervalsMs.back() <= 50;
        std::printf("  cursor sample interval while recording: p50 %.1f ms, p99 %.1f ms, max "
                    "%.1f ms (goal p99 <= 20 ms, max <= 50 ms) %s\n",
                    at(0.5), at(0.99), intervalsMs.back(), met ? "PASS" : "FAIL");
    }
    const std::string differing = zin::bench::differingX264Settings(ourSettings, peerSettings);
    if (!ourSettings.empty() && !peerSettings.empty()) {
        std::printf("  x264 settings ours/ffmpeg that differ:%s\n",
                    differing.empty() ? " none" : differing.c_str());
    }
    return ours.status == 0 && peer.status == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--change-screen") {
        return changeScreen();
    }
    if (argc >= 2 && std::string(argv[1]) == "--move-pointer") {
        return movePointer();
    }
    if (argc >= 2 && std::string(argv[1]) == "--spin") {
        return spin();
    }
    if (argc < 2 || std::getenv("DISPLAY") == nullptr) {
        std::fprintf(
            stderr, "usage: bench_record BIN_DIR [SECONDS] [page|terminal|busy|loaded...]  (with a "
                    "display)\n");
        return 2;
    }
    const fs::path bin = argv[1];
    const double seconds = argc >= 3 ? std::atof(argv[2]) : 20;
    std::vector<std::string> scenes;
    for (int i = 3; i < argc; ++i) {
        scenes.emplace_back(argv[i]);
    }
    if (scenes.empty()) {
        scenes = {"page", "terminal", "busy", "loaded"};
    }
    char pattern[] = "/tmp/zin-bench-record-XXXXXX";
    const fs::path scratch = ::mkdtemp(pattern);

    bool ok = true;
    for (const std::string& scene : scenes) {
        // The moving content runs in processes of its own so its CPU counts for neither side.
        std::vector<pid_t> helpers;
        if (scene == "page") {
            std::printf("record: %dx%d at %d fps for %.0f s of a scrolling full-screen page\n",
                        kWidth, kHeight, kRate, seconds);
            helpers.push_back(spawnSelf("--change-screen"));
        } else if (scene == "terminal") {
            std::printf("record: %dx%d at %d fps for %.0f s of a full-screen terminal scrolling "
                        "text, the pointer always moving\n",
                        kWidth, kHeight, kRate, seconds);
            helpers.push_back(spawnTerminal());
            helpers.push_back(spawnSelf("--move-pointer"));
        } else if (scene == "busy" || scene == "loaded") {
            const int perCore = scene == "busy" ? 1 : 4;
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
            std::printf("record: %dx%d at %d fps for %.0f s of the terminal scene with %d busy "
                        "processes on %d cores\n",
                        kWidth, kHeight, kRate, seconds, perCore * cores, cores);
            helpers.push_back(spawnTerminal());
            helpers.push_back(spawnSelf("--move-pointer"));
            for (int i = 0; i < perCore * cores; ++i) {
                helpers.push_back(spawnSelf("--spin"));
            }
        } else {
            std::fprintf(stderr, "bench_record: no scene called %s\n", scene.c_str());
            ok = false;
            continue;
        }
        std::fflush(stdout);
        if (std::find(helpers.begin(), helpers.end(), 0) != helpers.end()) {
            ok = false;
        } else {
            ::sleep(2); // the content is up and moving
            ok = measure(bin, seconds, scratch) && ok;
        }
        for (const pid_t pid : helpers) {
            stop(pid);
        }
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return ok ? 0 : 1;
}
