// SPDX-License-Identifier: GPL-3.0-or-later
// The track file and the camera plan of a one-hour recording (225,000 cursor samples,
// the sampler's 62.5 a second):
//   read:  Track::decode of the file's bytes, against a bare simdjson DOM parse of the
//          same bytes measured in the same run (limit 1.5x). Both make a new parser, as a
//          one-shot read does; the parse with a parser kept warm is shown beside them,
//          since first touch of fresh memory can dominate both on some machines;
//   plan:  CameraPlanner::plan at 60 keys a second (limit 20 ms), with the automatic zoom
//          intervals and with 200 hand-set ones in no order, some overlapping (limit
//          20 ms);
//   write: Track::encode, against the read (limit 2x); the atomic file write with its
//          fsync is shown beside it for information, it depends on the disk.
// Each figure is the best of several alternating rounds.
#include "camera/CameraPlanner.h"
#include "camera/ExportSettings.h"
#include "recording/Track.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

zin::Track oneHourTrack() {
    zin::Track track{.width = 2880, .height = 1800};
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> jitter(-0.002, 0.002);
    std::normal_distribution<double> step(0, 0.004);
    const int count = 225000;
    track.samples.reserve(count);
    double x = 0.5;
    double y = 0.5;
    for (int i = 0; i < count; ++i) {
        // Host-clock differences: never round numbers.
        const double t = i * 0.016 + 0.0003 + jitter(random) * 0.1;
        x = std::clamp(x + step(random), -0.05, 1.05);
        y = std::clamp(y + step(random), -0.05, 1.05);
        const bool down = i % 400 >= 390; // a press every 6.4 s, held 0.16 s
        track.samples.push_back({t, x, y, down});
    }
    track.duration = track.samples.back().t + 0.0123456789;
    track.audio = std::vector<std::string>{"system", "mic"};
    return track;
}

// 200 hand-set zoom intervals over the hour, shuffled, every fifth inside the one before.
std::vector<zin::ZoomEdit> handSetZooms(double duration) {
    std::vector<zin::ZoomEdit> zooms;
    for (int i = 0; i < 200; ++i) {
        const double start = duration * i / 200;
        if (i % 5 == 4) {
            const zin::ZoomEdit& outer = zooms.back();
            zooms.push_back({outer.start + 1, outer.start + 3, 3.0});
        } else {
            zooms.push_back(
                {start, start + 6 + i % 7, i % 2 == 0 ? std::optional<double>(1.8) : std::nullopt});
        }
    }
    std::shuffle(zooms.begin(), zooms.end(), std::mt19937_64(7));
    return zooms;
}

template <typename F>
double milliseconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void keep(const void* p) {
    asm volatile("" : : "g"(p) : "memory");
}

} // namespace

int main() {
    const zin::Track track = oneHourTrack();
    const std::string bytes = track.encode();
    const simdjson::padded_string padded(bytes);
    if (!(zin::Track::decode(bytes) == track)) {
        std::fprintf(stderr, "round trip failed\n");
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / ("zin-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    const zin::CameraSettings settings = zin::ExportSettings{}.camera();
    const std::vector<zin::ZoomEdit> zooms = handSetZooms(track.duration);
    double parse = 1e9, warmParse = 1e9, read = 1e9, plan = 1e9, handPlan = 1e9, encode = 1e9,
           write = 1e9;
    simdjson::dom::parser warm;
    std::size_t keys = 0;
    for (int round = 0; round < 12; ++round) {
        parse = std::min(parse, milliseconds([&] {
                             simdjson::dom::parser parser;
                             simdjson::dom::element root;
                             if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
                                 std::abort();
                             }
                             keep(&root);
                         }));
        warmParse = std::min(warmParse, milliseconds([&] {
                                 simdjson::dom::element root;
                                 if (warm.parse(padded).get(root) != simdjson::SUCCESS) {
                                     std::abort();
                                 }
                                 keep(&root);
                             }));
        read = std::min(read, milliseconds([&] {
                            zin::Track back = zin::Track::decode(bytes);
                            keep(back.samples.data());
                        }));
        plan = std::min(plan, milliseconds([&] {
                            zin::CameraPath path = zin::CameraPlanner::plan(track, settings, 60);
                            keys = path.keys.size();
                            keep(path.keys.data());
                        }));
        handPlan = std::min(handPlan, milliseconds([&] {
                                zin::CameraPath path =
                                    zin::CameraPlanner::plan(track, settings, zooms, 60);
                                keep(path.keys.data());
                            }));
        encode = std::min(encode, milliseconds([&] {
                              std::string out = track.encode();
                              keep(out.data());
                          }));
        if (round < 3) {
            write = std::min(write, milliseconds([&] { track.write(folder / "track.json"); }));
        }
    }
    fs::remove_all(folder);

    std::printf("one-hour track: %zu samples, %.1f MB of JSON\n", track.samples.size(),
                static_cast<double>(bytes.size()) / 1e6);
    std::printf("read:  %.2fx a bare simdjson parse (%.1f ms vs %.1f ms, each with a new parser;"
                " limit 1.5x)\n",
                read / parse, read, parse);
    std::printf("       a parser kept from an earlier run parses the bytes in %.1f ms: the rest is"
                " first touch of the parser's fresh memory\n",
                warmParse);
    std::printf("plan:  %.1f ms for %zu keys at 60 keys/s (limit 20 ms)\n", plan, keys);
    std::printf("       %.1f ms with %zu hand-set zoom intervals instead (limit 20 ms)\n", handPlan,
                zooms.size());
    std::printf("write: %.2fx the read (encode %.1f ms vs read %.1f ms; limit 2x)"
                "; with the atomic file write and fsync %.1f ms\n",
                encode / read, encode, read, write);
    return 0;
}
