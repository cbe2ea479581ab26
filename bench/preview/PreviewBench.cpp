// SPDX-License-Identifier: GPL-3.0-or-later
// The preview benchmark. Makes a 20 s 1920x1080 30 fps recording (a moving picture, a
// cursor that glides and presses, and every 3 s a white picture with a 1 kHz beep
// starting on the same instant), opens it in the editor's model in the vertical format
// and shows the real PreviewPlayer in the player widget at the editor's default view
// size. Then, in one run:
//   playing: frames presented a second and the share of the 60 output times a second
//     that were dropped, with the CPU the process spends meanwhile (cores);
//   picture and sound: for each flash, when the player handed the white frame to the
//     view against when the beep reached the sound server's output (read back from the
//     default sink's monitor); the offset's median and worst;
//   seeking, paused: from seek() to the frame of exactly that time shown, p50 and p95,
//     cold (far jumps, nothing decoded nearby) and cached (scrubbing back over times
//     just visited);
//   editing, paused: from an edit (a zoom set or taken away at the playhead) to the
//     frame of that time shown drawn with it, p50 and p95.
// The timeline is shown under the player as in the editor window and drawn at every
// frame, so the playing figures include it.
// Wall-clock figures on a shared machine: each is printed with its goal.
#include "base/UserDefaults.h"
#include "camera/ExportSettings.h"
#include "editor/EditorController.h"
#include "editor/EditorModel.h"
#include "editor/EditorView.h"
#include "editor/PlayerContainer.h"
#include "editor/PreviewPlayer.h"
#include "editor/TimelineView.h"
#include "media/MovieWriter.h"
#include "recording/PlioRecording.h"
#include "recording/RecordingEdits.h"
#include "recording/Track.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace zin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The movie writer and the measurements below share these values. At 30 fps, 20 s makes 600
// pictures, and each picture spans 1600 sound samples.
constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr double kSeconds = 20;
constexpr int kSampleRate = 48000;
// Flashes fall at 1.5, 4.5, 7.5 s and so on, which are whole frames (45, 135, 225). A value that
// falls between frames would leave isFlash() with no match, while the beeps would still sound.
constexpr double kFirstFlash = 1.5, kFlashEvery = 3.0;
constexpr double kBeepSeconds = 0.06;

// Finds the flash time nearest to the frame and compares with a tolerance, since the division need
// not be exact. Frame 135 is at 4.5 s, so k is 1 and the difference is 0. Frame 136 also gives k =
// 1 but is 0.033 s away, so a flash lasts exactly one frame.
bool isFlash(int frame) {
    const double t = static_cast<double>(frame) / kFps;
    const double k = std::round((t - kFirstFlash) / kFlashEvery);
    return k >= 0 && std::abs(t - (kFirstFlash + k * kFlashEvery)) < 1e-6;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A dark picture with diagonal stripes drifting across it and a bright block sweeping
// left to right; the flash pictures are white.
void drawPicture(PixelBuffer& picture, int frame) {
    const bool flash = isFlash(frame);
    const int shift = frame * 6;
    // Wrapping at kWidth - 200 keeps the 200 px block wholly inside the picture.
    const int blockX = (frame * 23) % (kWidth - 200);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(picture.row(y));
        for (int x = 0; x < kWidth; ++x) {
            std::uint32_t v;
            if (flash) {
                v = 0xffffffff;
            } else if (x >= blockX && x < blockX + 200 && y >= 400 && y < 600) {
                // Red is 224 here and at most 70 in the stripes, so neither reaches the 240 that
                // the flash detector in main() asks of every channel.
                v = 0xffe0c040;
            } else {
                // Bands 40 px wide alternate between levels 30 and 70. Adding 6 px of shift a
                // frame makes them drift, so successive pictures differ over the whole area.
                const int level = 30 + (((x + y + shift) / 40) % 2) * 40;
                v = 0xff000000 | (level << 16) | (level << 8) | (level + 20);
            }
            row[x] = v;
        }
    }
}

// The cursor track that goes with the movie: a sample every 16 ms, with positions as fractions
// that stay within 0.15 to 0.85 across and 0.2 to 0.8 down.
Track makeTrack() {
    Track track;
    track.duration = kSeconds;
    track.width = kWidth;
    track.height = kHeight;
    track.audio = std::vector<std::string>{"system"};
    for (int i = 0; i * 0.016 <= kSeconds; ++i) {
        const double t = i * 0.016;
        const double x = 0.5 + 0.35 * std::sin(t * 0.7);
        const double y = 0.5 + 0.3 * std::sin(t * 1.1);
        // The button is down for 0.12 s in each 2.5 s, first from 1.2 s to 1.32 s.
        const double phase = std::fmod(t, 2.5);
        track.samples.push_back(
            CursorSample{.t = t, .x = x, .y = y, .down = phase >= 1.2 && phase < 1.32});
    }
    return track;
}

// Writes video.mov and then track.json into the folder, the pair that main() loads as a recording.
// Returns false, with the reason on stderr, as soon as the writer fails to start, refuses a
// picture or does not complete.
bool makeRecording(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path movie = folder / "video.mov";
    fs::remove(movie);
    MovieWriter writer(movie, MovieFileType::quickTimeMovie);
    auto video = MovieWriterInput::video(VideoOutputSettings{
        .width = kWidth,
        .height = kHeight,
        .averageBitRate = 6'000'000,
        .maxKeyFrameInterval = 2 * kFps, // as the recorder: a key frame every 2 s
        .maxKeyFrameIntervalDuration = 0,
        .expectedSourceFrameRate = kFps,
        .encoderPreset = kRealTimeVideoPreset,
    });
    auto audio = MovieWriterInput::audio(
        AudioOutputSettings{.sampleRate = kSampleRate, .channels = 2, .bitRate = 160'000});
    writer.add(video);
    writer.add(audio);
    if (!writer.startWriting()) {
        std::fprintf(stderr, "startWriting: %s\n", writer.error()->what());
        return false;
    }
    writer.startSession(MediaTime::zero());
    PixelBufferPool pool(kWidth, kHeight);
    const int frames = static_cast<int>(kSeconds * kFps);
    constexpr int kChunk = 1024;
    std::int64_t audioFrames = 0;
    for (int i = 0; i < frames; ++i) {
        auto picture = pool.createPixelBuffer();
        drawPicture(*picture, i);
        if (!video->append(SampleBuffer::withImage(picture, MediaTime::make(i, kFps)))) {
            std::fprintf(stderr, "picture %d refused\n", i);
            return false;
        }
        // Sound is appended in step with the pictures, up to the end of the current one, so the
        // two stay interleaved. For picture 0 the limit is 1600 samples, which takes two chunks
        // (2048). Picture 1 needs 3200 and goes on from there to 4096. The sound therefore leads
        // by less than one chunk.
        const auto until = static_cast<std::int64_t>(i + 1) * kSampleRate / kFps;
        while (audioFrames < until) {
            std::vector<float> pcm(2 * kChunk);
            for (int k = 0; k < kChunk; ++k) {
                const double t = static_cast<double>(audioFrames + k) / kSampleRate;
                const double since = t - kFirstFlash;
                // Time since the latest beep began: at 4.51 s, since is 3.01 and into is 0.01. The
                // sine runs on this value, so each beep starts at phase zero on the same instant
                // as its flash.
                const double into = since - std::floor(since / kFlashEvery) * kFlashEvery;
                const bool beep = since >= 0 && into < kBeepSeconds;
                const auto v =
                    beep ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * into))
                         : 0.0f;
                pcm[2 * k] = pcm[2 * k + 1] = v;
            }
            audio->append(SampleBuffer::withAudio(
                AudioBuffer::copy({AudioSampleFormat::float32, kSampleRate, 2}, pcm.data(), kChunk),
                MediaTime::make(audioFrames, kSampleRate)));
            audioFrames += kChunk;
        }
    }
    // The sound runs in whole chunks to 960512 samples, 512 more than 20 s holds, so the end is
    // set from the picture count.
    writer.endSession(MediaTime::make(frames, kFps));
    if (writer.finishWritingAndWait() != MovieWriter::Status::completed) {
        std::fprintf(stderr, "finish: %s\n", writer.error() ? writer.error()->what() : "?");
        return false;
    }
    makeTrack().write(folder / "track.json");
    return true;
}

// Reads the default sink's monitor and notes when each beep starts, on the host clock.
class BeepListener {
public:
    // Opens the monitor as 16-bit mono and starts the reading thread. If the stream cannot be
    // opened, m_stream stays null, no thread starts and listening() reports false, so the rest of
    // the benchmark can still run.
    BeepListener() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // 480 bytes are 240 samples of 2 bytes, the same amount run() reads at a time.
        attr.fragsize = kSampleRate / 200 * 2; // 5 ms
        int error = 0;
        m_stream = pa_simple_new(nullptr, "bench_preview", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                 "beeps", &spec, nullptr, &attr, &error);
        if (m_stream == nullptr) {
            std::fprintf(stderr, "monitor: %s\n", pa_strerror(error));
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    // The thread has to be joined before the stream is freed, because run() may still be inside a
    // read on it. It sees m_stop once that read returns.
    ~BeepListener() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_stream != nullptr) {
            pa_simple_free(m_stream);
        }
    }
    bool listening() const { return m_stream != nullptr; }
    // Returns a copy made under the lock, as the reading thread may be adding an onset at the same
    // moment.
    std::vector<Clock::time_point> onsets() {
        std::lock_guard lock(m_mutex);
        return m_onsets;
    }

private:
    // Dates every sample and records the first loud one after a long enough silence. Despite its
    // name, quietSince holds the time of the last loud sample, or the thread's start before there
    // was one.
    void run() {
        constexpr int kFrames = kSampleRate / 200;
        std::vector<std::int16_t> chunk(kFrames);
        Clock::time_point quietSince = Clock::now();
        bool sounding = false;
        while (!m_stop) {
            int error = 0;
            if (pa_simple_read(m_stream, chunk.data(), chunk.size() * 2, &error) < 0) {
                return;
            }
            const Clock::time_point readAt = Clock::now();
            const pa_usec_t latency = pa_simple_get_latency(m_stream, &error);
            // The chunk's last sample left the sink `latency` before it was read.
            const Clock::time_point lastAt = readAt - std::chrono::microseconds(latency);
            for (int i = 0; i < kFrames; ++i) {
                // Counts back from the chunk's last sample: the first of 240 is 239 samples
                // earlier, about 4.98 ms. Without this, onsets would be no finer than the 5 ms
                // chunk.
                const Clock::time_point at =
                    lastAt - std::chrono::nanoseconds(
                                 static_cast<std::int64_t>((kFrames - 1 - i) * 1e9 / kSampleRate));
                // 3000 is about 9 % of full scale. The beep is written at half scale, so at
                // unchanged volume it passes this within its first few samples.
                const bool loud = std::abs(chunk[static_cast<std::size_t>(i)]) > 3000;
                // The 500 ms gap keeps one beep from being noted twice and is well below the 2.94
                // s of silence between beeps. Sound in the first half second after the start is
                // not noted either.
                if (loud && !sounding && at - quietSince > std::chrono::milliseconds(500)) {
                    std::lock_guard lock(m_mutex);
                    m_onsets.push_back(at);
                }
                if (loud) {
                    sounding = true;
                    quietSince = at;
                } else if (at - quietSince > std::chrono::milliseconds(20)) {
                    sounding = false;
                }
            }
        }
    }

    pa_simple* m_stream = nullptr;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_onsets;
    std::thread m_thread;
};

// User plus system time of all threads in the process, the beep listener's included. Only the
// difference between two calls is used.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits while the Qt event loop keeps running. A plain sleep would hold up the timers and queued
// signals of this thread.
void runFor(double secondsToRun) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(secondsToRun * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Does `act` and waits for the player to show the frame of exactly `t`; seconds taken,
// none on a timeout.
template <typename Act>
std::optional<double> timeUntilShown(PreviewPlayer& player, double t, Act act) {
    QEventLoop loop;
    const Clock::time_point asked = Clock::now();
    std::optional<double> taken;
    auto connection = QObject::connect(&player, &PreviewPlayer::frameChanged, &loop,
                                       [&](const QImage&, double s) {
                                           if (s == t) {
                                               taken = seconds(Clock::now() - asked);
                                               loop.quit();
                                           }
                                       });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    act();
    if (!taken) {
        loop.exec();
    }
    QObject::disconnect(connection);
    return taken;
}

// Seeks and waits for the frame of exactly that time.
std::optional<double> timedSeek(PreviewPlayer& player, double t) {
    return timeUntilShown(player, t, [&] { player.seek(t); });
}

// An edit made while paused at `t`, and the time until the preview shows that time's
// frame drawn with it.
std::optional<double> timedEdit(EditorModel& model, double t, const RecordingEdits& edits) {
    return timeUntilShown(model.player(), t, [&] { model.setEdits(edits); });
}

// Nearest-rank percentile, so the result is a measured value and not an interpolation. For 24
// values and p = 0.95, ceil(22.8) - 1 = 22 picks the 23rd smallest. The median of six is the
// third.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        // Comparisons with NAN are false, so a goal checked against an empty set prints FAIL.
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())) - 1);
    return values[std::min(i, values.size() - 1)];
}

const char* verdict(bool pass) {
    return pass ? "PASS" : "FAIL";
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const fs::path work =
        fs::temp_directory_path() / ("zin-preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{work};

    if (!makeRecording(work / "rec")) {
        return 1;
    }
    UserDefaults defaults(work / "defaults.json");
    EditorServices services;
    services.defaults = &defaults;
    EditorModel model(services);
    ExportSettings settings = model.settings();
    settings.format = ExportFormat::vertical;
    model.setSettings(settings);
    model.load(PlioRecording::load(work / "rec"));
    PreviewPlayer& player = model.player();
    if (!player.currentItem()) {
        std::fprintf(stderr, "the recording did not open\n");
        return 1;
    }
    PlayerContainer view(player);
    // The timeline under it, as in the editor, drawn at every frame the player shows.
    TimelineView timeline(model);
    // The editor window's preview pane at its first size: the window less the controls.
    view.resize(EditorController::initialWidth - EditorView::controlsWidth - 1,
                EditorController::initialHeight);
    view.show();
    timeline.resize(view.width(), timeline.sizeHint().height());
    timeline.move(0, view.height());
    timeline.show();
    const PreviewItem& item = *player.currentItem();
    const Rect card = item.composition->renderer().outputCard();
    const int probeX = static_cast<int>(card.x + card.width / 2);
    const int probeY = static_cast<int>(card.y + card.height * 0.1);
    std::printf("preview: %dx%d frames of a %dx%d %d fps recording, view %dx%d with the timeline "
                "shown, %d cores\n",
                static_cast<int>(item.composition->renderSize().width),
                static_cast<int>(item.composition->renderSize().height), kWidth, kHeight, kFps,
                view.width(), view.height(), static_cast<int>(std::thread::hardware_concurrency()));

    // Playing, with the flashes noted as they are shown.
    BeepListener beeps;
    std::vector<Clock::time_point> flashes;
    bool white = false;
    QObject::connect(&player, &PreviewPlayer::frameChanged, [&](const QImage& image, double) {
        const QRgb pixel = image.pixel(probeX, probeY);
        const bool now = qRed(pixel) > 240 && qGreen(pixel) > 240 && qBlue(pixel) > 240;
        if (now && !white && player.rate() != 0) {
            flashes.push_back(Clock::now());
        }
        white = now;
    });
    player.seek(0.5);
    runFor(0.5);
    const double playSeconds = kSeconds - 1.5;
    const double cpuBefore = cpuSeconds();
    const Clock::time_point started = Clock::now();
    player.play();
    runFor(playSeconds);
    const double wall = seconds(Clock::now() - started);
    const double cpu = cpuSeconds() - cpuBefore;
    const PreviewPlayer::PlaybackCounts counts = player.playbackCounts();
    const double clockRan = player.currentTime() - 0.5;
    player.pause();
    runFor(0.3);
    const double fps = static_cast<double>(counts.presented) / wall;
    const double dropped =
        static_cast<double>(counts.dropped) /
        static_cast<double>(std::max<std::uint64_t>(counts.presented + counts.dropped, 1));
    const double cores = cpu / wall;
    std::printf("playing %.2f s (the clock ran %.2f s): %llu frames presented, %llu output times "
                "dropped\n",
                wall, clockRan, static_cast<unsigned long long>(counts.presented),
                static_cast<unsigned long long>(counts.dropped));
    std::printf("frames presented per second: %6.1f   (goal >= 58)   %s\n", fps,
                verdict(fps >= 58));
    std::printf("output times dropped       : %6.2f %% (goal < 2 %%)   %s\n", dropped * 100,
                verdict(dropped < 0.02));
    std::printf("CPU while playing          : %6.2f cores (goal <= 1) %s\n", cores,
                verdict(cores <= 1));

    // Picture against sound: each flash with the beep nearest to it.
    std::vector<double> offsets;
    for (const Clock::time_point flash : flashes) {
        std::optional<double> nearest;
        for (const Clock::time_point onset : beeps.onsets()) {
            const double d = seconds(flash - onset);
            if (!nearest || std::abs(d) < std::abs(*nearest)) {
                nearest = d;
            }
        }
        if (nearest && std::abs(*nearest) < 1.0) {
            offsets.push_back(*nearest);
        }
    }
    if (!beeps.listening() || offsets.empty()) {
        std::printf(
            "picture - sound offset     : not measured (%zu flashes, %zu beeps heard)   FAIL\n",
            flashes.size(), beeps.onsets().size());
    } else {
        double worst = 0;
        for (double o : offsets) {
            worst = std::abs(o) > std::abs(worst) ? o : worst;
        }
        const double median = percentile(offsets, 0.5);
        std::printf(
            "picture - sound offset     : median %+6.1f ms, worst %+6.1f ms over %zu flashes "
            "(goal within +-20 ms)   %s\n",
            median * 1000, worst * 1000, offsets.size(), verdict(std::abs(worst) <= 0.020));
    }

    // Seeking while paused: far jumps, each to a time away from everything decoded.
    std::mt19937 random(7);
    std::vector<double> cold;
    std::vector<double> cached;
    double last = 0.5;
    for (int i = 0; i < 24; ++i) {
        double t = 0;
        do {
            t = std::uniform_real_distribution<double>(0.2, kSeconds - 1)(random);
        } while (std::abs(t - last) < 3);
        t = std::round(t * 1000) / 1000;
        last = t;
        if (const auto taken = timedSeek(player, t)) {
            cold.push_back(*taken);
        }
        // Scrubbing: a little way on over the pictures read ahead, then back again.
        runFor(0.25);
        for (const double step : {0.1, 0.2, 0.1, 0.0, 0.15, 0.05}) {
            if (const auto taken = timedSeek(player, t + step)) {
                cached.push_back(*taken);
            }
        }
    }
    const double coldP50 = percentile(cold, 0.5), coldP95 = percentile(cold, 0.95);
    const double cachedP50 = percentile(cached, 0.5), cachedP95 = percentile(cached, 0.95);
    std::printf("seek, cold   (%2zu): p50 %6.1f ms, p95 %6.1f ms (goal p95 <= 100 ms)   %s\n",
                cold.size(), coldP50 * 1000, coldP95 * 1000, verdict(coldP95 <= 0.1));
    std::printf("seek, cached (%2zu): p50 %6.1f ms, p95 %6.1f ms (goal p95 <= 20 ms)    %s\n",
                cached.size(), cachedP50 * 1000, cachedP95 * 1000, verdict(cachedP95 <= 0.02));

    // An edit while paused (a zoom added or removed where the playhead is) until its frame
    // is shown: the model rebuilds the preview and the frame of that time is drawn anew.
    std::vector<double> edited;
    for (int i = 0; i < 20; ++i) {
        const double t =
            std::round(std::uniform_real_distribution<double>(1, kSeconds - 3)(random) * 1000) /
            1000;
        if (!timedSeek(player, t)) {
            continue;
        }
        runFor(0.2);
        RecordingEdits edits = model.edits();
        if (i % 2 == 0) {
            edits.zooms = std::vector<ZoomEdit>{{t - 0.5, t + 1.5, 2.0}};
        } else {
            edits.zooms.reset();
        }
        if (const auto taken = timedEdit(model, t, edits)) {
            edited.push_back(*taken);
        }
    }
    const double editP50 = percentile(edited, 0.5), editP95 = percentile(edited, 0.95);
    std::printf("edit -> preview (%2zu): p50 %6.1f ms, p95 %6.1f ms (goal p95 <= 100 ms)   %s\n",
                edited.size(), editP50 * 1000, editP95 * 1000, verdict(editP95 <= 0.1));
    return 0;
}
