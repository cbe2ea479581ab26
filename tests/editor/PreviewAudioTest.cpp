// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's sound through the real sound server: what a playing preview sends to
// the default sink (the virtual desktop's null sink), heard on the sink's monitor.
#include "editor/EditorTestSupport.h"

#include "capture/source/OwnPlayback.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace zin {
namespace {

using test::EditorHarness;
using test::ExportTestMovie;
using test::ExportTestTone;
using test::MediaTempDir;

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 10; // 100 ms

struct PaSimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

// Records blocks of 100 ms (mono) from the default sink's monitor on a thread of its own
// while the main thread runs its event loop (the preview feeds the sink from there),
// until `enough` holds for what was heard or `maxBlocks` blocks were read.
std::vector<std::vector<double>>
listen(int maxBlocks, std::function<bool(const std::vector<std::vector<double>>&)> enough = {}) {
    std::vector<std::vector<double>> heard;
    std::atomic<bool> done = false;
    std::thread listener([&] {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = kBlock * sizeof(float);
        int err = 0;
        std::unique_ptr<pa_simple, PaSimpleFree> rec(
            pa_simple_new(nullptr, "zinplio-test", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "preview",
                          &spec, nullptr, &attr, &err));
        if (!rec) {
            ADD_FAILURE() << "pa_simple_new: " << pa_strerror(err);
        }
        std::vector<float> block(kBlock);
        for (int b = 0; rec && b < maxBlocks; ++b) {
            if (pa_simple_read(rec.get(), block.data(), block.size() * sizeof(float), &err) < 0) {
                ADD_FAILURE() << "pa_simple_read: " << pa_strerror(err);
                break;
            }
            heard.emplace_back(block.begin(), block.end());
            if (enough && enough(heard)) {
                break;
            }
        }
        done = true;
    });
    test::waitUntil([&] { return done.load(); }, 60000);
    listener.join();
    return heard;
}

double peak(const std::vector<double>& block) {
    double p = 0;
    for (double x : block) {
        p = std::max(p, std::abs(x));
    }
    return p;
}

// Whether sound runs through the whole block: every 10 ms of it is loud. A block where
// the sound starts or stops, or where the output ran dry for a moment, is not one: its
// silent part would lower every tone's share of it.
bool wholeSound(const std::vector<double>& block) {
    constexpr std::size_t slice = kRate / 100;
    for (std::size_t at = 0; at + slice <= block.size(); at += slice) {
        const std::vector<double> part(block.begin() + static_cast<std::ptrdiff_t>(at),
                                       block.begin() + static_cast<std::ptrdiff_t>(at + slice));
        if (peak(part) < 0.05) {
            return false;
        }
    }
    return !block.empty();
}

std::vector<std::vector<double>> wholeSoundBlocks(const std::vector<std::vector<double>>& heard,
                                                  std::size_t from = 0) {
    std::vector<std::vector<double>> sound;
    for (std::size_t b = from; b < heard.size(); ++b) {
        if (wholeSound(heard[b])) {
            sound.push_back(heard[b]);
        }
    }
    return sound;
}

// The median over the blocks of `hz`'s share of each.
double medianShare(const std::vector<std::vector<double>>& blocks, double hz) {
    std::vector<double> shares;
    for (const auto& block : blocks) {
        shares.push_back(test::toneShare(block, hz, kRate));
    }
    if (shares.empty()) {
        return 0;
    }
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return shares[shares.size() / 2];
}

// Listens until `blocks` blocks full of sound were heard (or 6 s passed) and returns them.
std::vector<std::vector<double>> listenForSound(std::size_t blocks) {
    return wholeSoundBlocks(listen(
        60, [blocks](const auto& heard) { return wholeSoundBlocks(heard).size() >= blocks; }));
}

bool noOutputDevice() {
    return QMediaDevices::defaultAudioOutput().isNull();
}

// Without a sound server the preview plays silently; where one is expected, a missing
// output device is a fault.
#define REQUIRE_AUDIO_OUTPUT()                                                                     \
    do {                                                                                           \
        if (noOutputDevice()) {                                                                    \
            if (test::soundServerExpected()) {                                                     \
                FAIL() << "no audio output device although PULSE_SERVER names a sound server";     \
            }                                                                                      \
            GTEST_SKIP() << "no audio output device";                                              \
        }                                                                                          \
    } while (false)

TEST(PreviewAudioTest, PlaysOnlyTheSelectedTracksAndStopsWhenPaused) {
    REQUIRE_AUDIO_OUTPUT();
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    ExportSettings settings;
    settings.micAudio = false;
    model->setSettings(settings);
    // Long enough that the preview still plays when the pause is checked.
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(20, 2);
    movie.duration = 10;
    movie.tones = {ExportTestTone{.kind = "system", .hz = 440, .end = 10},
                   ExportTestTone{.kind = "mic", .hz = 1000, .end = 10}};
    const PlioRecording recording = test::writeExportTestRecording(dir.path() / "rec", movie);
    model->load(recording);
    PreviewPlayer& player = model->player();

    // System sound on, microphone off: the 440 Hz tone alone. Judged on blocks that sound
    // throughout; the monitor's first data and the sink's start come at times of their own.
    // The median of nine, so that a few disturbed blocks cannot move it.
    player.play();
    const auto systemOnly = listenForSound(9);
    ASSERT_GE(systemOnly.size(), 5u) << "too little sound heard";
    EXPECT_GT(medianShare(systemOnly, 440), 0.5);
    EXPECT_LT(medianShare(systemOnly, 1000), 0.05);

    // Paused: silence once what was under way has drained.
    player.pause();
    ASSERT_EQ(player.rate(), 0);
    QTest::qWait(300);
    const auto paused = listen(6);
    ASSERT_GE(paused.size(), 3u);
    for (std::size_t b = paused.size() - 3; b < paused.size(); ++b) {
        EXPECT_LT(peak(paused[b]), 0.01) << "block " << b;
    }

    // The switches the other way round, from the start again: the 1 kHz tone alone. The
    // settings change rebuilds the preview after its delay; play once that is done.
    settings.systemAudio = false;
    settings.micAudio = true;
    model->setSettings(settings);
    ASSERT_TRUE(test::waitUntil([&] { return !model->previewPending(); }));
    player.seek(0);
    player.play();
    const auto micOnly = listenForSound(9);
    ASSERT_GE(micOnly.size(), 5u) << "too little sound heard";
    EXPECT_GT(medianShare(micOnly, 1000), 0.5);
    EXPECT_LT(medianShare(micOnly, 440), 0.05);
    player.pause();
}

// While a recording takes the computer's sound (an OwnPlayback hold), a playing preview
// falls silent on the sink's monitor, which is what that recording hears; once the hold
// ends it sounds again without being told to play.
TEST(PreviewAudioTest, FallsSilentWhileOurOwnSoundIsHeldAndSoundsAgainAfter) {
    REQUIRE_AUDIO_OUTPUT();
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(20, 2);
    movie.duration = 12;
    movie.tones = {ExportTestTone{.kind = "system", .hz = 440, .end = 12}};
    const PlioRecording recording = test::writeExportTestRecording(dir.path() / "rec", movie);
    model->load(recording);
    PreviewPlayer& player = model->player();

    // Judged on five blocks that sound throughout, as above: the sink's start comes at a
    // time of its own.
    player.play();
    const auto before = listenForSound(5);
    ASSERT_GE(before.size(), 3u) << "the preview plays no sound to begin with";
    EXPECT_GT(medianShare(before, 440), 0.5);

    {
        OwnPlayback::Hold hold;
        // The preview keeps playing (its pictures), but what it had in the sink is dropped.
        QTest::qWait(300);
        EXPECT_NE(player.rate(), 0);
        const auto held = listen(8);
        ASSERT_GE(held.size(), 8u);
        double loudest = 0;
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t b = 2; b < held.size(); ++b) {
            loudest = std::max(loudest, peak(held[b]));
            for (double x : held[b]) {
                sum += x * x;
                ++count;
            }
        }
        EXPECT_LT(loudest, 0.01) << "our preview sounds while the computer's sound is recorded";
        EXPECT_LT(std::sqrt(sum / double(std::max<std::size_t>(count, 1))), 0.001);
    }

    const auto after = listenForSound(5);
    ASSERT_GE(after.size(), 3u) << "the preview stays silent after the hold";
    EXPECT_GT(medianShare(after, 440), 0.5);
    player.pause();
}

// Blocks heard after the first few (which may still carry what played before), that
// sound throughout.
std::vector<std::vector<double>> settledSound(const std::vector<std::vector<double>>& heard) {
    return wholeSoundBlocks(heard, 3);
}

TEST(PreviewAudioTest, PlaysFromTheTimeSoughtForwardAndBack) {
    REQUIRE_AUDIO_OUTPUT();
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    ExportSettings settings;
    settings.systemAudio = true;
    settings.micAudio = true;
    model->setSettings(settings);
    // 440 Hz for the first half of the movie, 1 kHz for the second.
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(27, 3.4);
    movie.duration = 8;
    movie.tones = {ExportTestTone{.kind = "system", .hz = 440, .start = 0, .end = 4},
                   ExportTestTone{.kind = "mic", .hz = 1000, .start = 4, .end = 8}};
    const PlioRecording recording = test::writeExportTestRecording(dir.path() / "rec", movie);
    model->load(recording);
    PreviewPlayer& player = model->player();

    // Playing from early on, then far ahead, then back, each seek made while playing.
    const struct {
        double seconds;
        double hz, otherHz;
    } steps[] = {{0.5, 440, 1000}, {5.0, 1000, 440}, {1.0, 440, 1000}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.seconds);
        player.seek(step.seconds);
        player.play();
        ASSERT_EQ(player.rate(), 1);
        const auto sound = settledSound(listen(10));
        ASSERT_FALSE(sound.empty());
        for (const auto& block : sound) {
            EXPECT_GT(test::toneShare(block, step.hz, kRate), 0.5);
            EXPECT_LT(test::toneShare(block, step.otherHz, kRate), 0.05);
        }
    }
    player.pause();
}

} // namespace
} // namespace zin
