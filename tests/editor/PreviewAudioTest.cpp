// The preview's sound through the real sound server: what a playing preview sends to
// the default sink (the virtual desktop's null sink), heard on the sink's monitor.
#include "editor/EditorTestSupport.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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

// Records `blocks` blocks of 100 ms (mono) from the default sink's monitor on a thread
// of its own while the main thread runs its event loop (the preview feeds the sink
// from there).
std::vector<std::vector<double>> listen(int blocks) {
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
        for (int b = 0; rec && b < blocks; ++b) {
            if (pa_simple_read(rec.get(), block.data(), block.size() * sizeof(float), &err) < 0) {
                ADD_FAILURE() << "pa_simple_read: " << pa_strerror(err);
                break;
            }
            heard.emplace_back(block.begin(), block.end());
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

// The loudest block of what was heard.
const std::vector<double>& loudest(const std::vector<std::vector<double>>& heard) {
    return *std::max_element(heard.begin(), heard.end(),
                             [](const auto& a, const auto& b) { return peak(a) < peak(b); });
}

TEST(PreviewAudioTest, PlaysOnlyTheSelectedTracksAndStopsWhenPaused) {
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        GTEST_SKIP() << "no audio output device";
    }
    MediaTempDir dir;
    EditorHarness harness(dir.path());
    auto model = harness.makeModel();
    ExportSettings settings;
    settings.micAudio = false;
    model->setSettings(settings);
    ExportTestMovie movie;
    movie.frameTimes = test::exportTestTimes(40, 10);
    movie.duration = 4;
    movie.tones = {ExportTestTone{.kind = "system", .hz = 440, .end = 4},
                   ExportTestTone{.kind = "mic", .hz = 1000, .end = 4}};
    const PlioRecording recording = test::writeExportTestRecording(dir.path() / "rec", movie);
    model->load(recording);
    PreviewPlayer& player = model->player();

    // System sound on, microphone off: the 440 Hz tone alone.
    player.play();
    auto heard = listen(20);
    ASSERT_FALSE(heard.empty());
    const auto& systemOnly = loudest(heard);
    ASSERT_GT(peak(systemOnly), 0.1);
    EXPECT_GT(test::toneShare(systemOnly, 440, kRate), 0.5);
    EXPECT_LT(test::toneShare(systemOnly, 1000, kRate), 0.05);

    // Paused: silence once what was under way has drained.
    player.pause();
    QTest::qWait(300);
    heard = listen(5);
    ASSERT_FALSE(heard.empty());
    EXPECT_LT(peak(heard.back()), 0.01);

    // The switches the other way round, from the start again: the 1 kHz tone alone.
    settings.systemAudio = false;
    settings.micAudio = true;
    model->setSettings(settings);
    model->rebuildPreview();
    player.seek(0);
    player.play();
    heard = listen(20);
    ASSERT_FALSE(heard.empty());
    const auto& micOnly = loudest(heard);
    ASSERT_GT(peak(micOnly), 0.1);
    EXPECT_GT(test::toneShare(micOnly, 1000, kRate), 0.5);
    EXPECT_LT(test::toneShare(micOnly, 440, kRate), 0.05);
    player.pause();
}

} // namespace
} // namespace zin
