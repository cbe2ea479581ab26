// SPDX-License-Identifier: GPL-3.0-or-later
// Recording on the headless Wayland desktop (scripts/wayland-desktop.sh): the portal
// backend against the real mutter, desktop portal and PipeWire. Each suite runs in a
// fresh session of its own (tests/CMakeLists.txt).
#include "backends/Backends.h"
#include "backends/portal/PortalScreenCaptureBackend.h"
#include "base/UserDefaults.h"
#include "capture/ScreenRecorder.h"
#include "capture/source/CaptureError.h"
#include "media/AssetReader.h"
#include "media/MediaAsset.h"
#include "recording/PlioRecording.h"
#include "support/DesktopSession.h"
#include "wayland/MovieFrames.h"
#include "wayland/MutterInput.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <optional>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Decoded;
using test::decodeVideo;
using test::programDir;

constexpr double kWidth = 1280;
constexpr double kHeight = 720;

std::optional<fs::path> session() {
    return test::sessionFolder("ZIN_WAYLAND_SESSION");
}

#define REQUIRE_SESSION()                                                                          \
    if (!session()) {                                                                              \
        GTEST_SKIP() << "runs only inside scripts/wayland-desktop.sh";                             \
    }

// The restore token that goes with the session's pre-seeded permission, if any.
std::optional<std::string> seededToken() {
    std::ifstream in(*session() / "restore-token");
    std::string token;
    if (in >> token) {
        return token;
    }
    return std::nullopt;
}

int servicePID(const std::string& name) {
    std::ifstream in(*session() / "pids" / name);
    int pid = 0;
    in >> pid;
    return pid;
}

fs::path freshFolder() {
    static int n = 0;
    const fs::path folder = *session() / "home" / ("recording-" + std::to_string(++n));
    fs::create_directories(folder);
    return folder;
}

// A recorder start on another thread: with the desktop's dialog up it blocks until
// someone answers.
std::future<void> startAsync(ScreenRecorder& recorder, const fs::path& folder, bool sound) {
    return std::async(std::launch::async, [&recorder, folder, sound] {
        recorder.start(ScreenRecorder::Target(PortalScreenCaptureBackend()
                                                  .shareableContent(DesktopWindows::included,
                                                                    WindowListing::onScreenOnly)
                                                  .displays.front()),
                       folder, {}, sound, false);
    });
}

// The picture at movie time `t`: the last frame presented not later than it.
const PixelBuffer& frameAt(const Decoded& video, double t) {
    std::size_t i = 0;
    while (i + 1 < video.times.size() && video.times[i + 1] <= t) {
        ++i;
    }
    return *video.frames[i];
}

// Largest difference of any colour byte of the two pictures inside the square of side
// 2·r around (x, y).
int largestDifference(const PixelBuffer& a, const PixelBuffer& b, int x, int y, int r) {
    int largest = 0;
    for (int row = std::max(0, y - r); row < std::min(a.height(), y + r); ++row) {
        for (int col = std::max(0, x - r); col < std::min(a.width(), x + r); ++col) {
            for (int c = 0; c < 3; ++c) {
                largest = std::max(
                    largest, std::abs(int(a.row(row)[col * 4 + c]) - int(b.row(row)[col * 4 + c])));
            }
        }
    }
    return largest;
}

// A 440 Hz tone played into the session's default sink by the sound server's own player.
std::unique_ptr<QProcess> playTone(double seconds) {
    const fs::path wav = *session() / "tone.wav";
    {
        const int rate = 48000;
        const auto frames = std::uint32_t(seconds * rate);
        std::ofstream out(wav, std::ios::binary);
        auto put32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto put16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        put32(36 + frames * 2);
        out.write("WAVEfmt ", 8);
        put32(16);
        put16(1);
        put16(1);
        put32(rate);
        put32(rate * 2);
        put16(2);
        put16(16);
        out.write("data", 4);
        put32(frames * 2);
        for (std::uint32_t i = 0; i < frames; ++i) {
            put16(std::uint16_t(
                std::int16_t(12000 * std::sin(2 * std::numbers::pi * 440 * double(i) / rate))));
        }
    }
    auto player = std::make_unique<QProcess>();
    player->start(QStringLiteral("paplay"), {QString::fromStdString(wav.string())});
    return player;
}

// Amplitude of 440 Hz in the first channel of the audio track `trackID` between
// movie times [from, from + seconds) (Goertzel).
double toneLevel(const fs::path& movie, std::int32_t trackID, double from, double seconds) {
    const MediaAsset asset(movie);
    std::vector<AssetTrack> chosen;
    for (const AssetTrack& track : asset.loadTracks(MediaType::audio)) {
        if (track.trackID == trackID) {
            chosen.push_back(track);
        }
    }
    if (chosen.size() != 1) {
        ADD_FAILURE() << "no audio track " << trackID;
        return 0;
    }
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderAudioMixOutput>(
        chosen, AudioStreamFormat{AudioSampleFormat::float32, 48000, 1});
    reader.add(output);
    if (!reader.startReading()) {
        return 0;
    }
    std::vector<float> samples;
    while (const std::optional<SampleBuffer> buffer = output->copyNextSampleBuffer()) {
        const auto at =
            std::size_t(std::llround(buffer->presentationTimeStamp().seconds() * 48000));
        const std::span<const float> pcm = buffer->audioBuffer()->floatSamples();
        samples.resize(std::max(samples.size(), at + pcm.size()), 0.0f);
        std::copy(pcm.begin(), pcm.end(), samples.begin() + std::ptrdiff_t(at));
    }
    const auto first = std::size_t(from * 48000);
    const auto count = std::size_t(seconds * 48000);
    if (first + count > samples.size()) {
        return 0;
    }
    const double w = 2 * std::numbers::pi * 440 / 48000;
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s = samples[first + i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(count);
}

class PortalRecording : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SESSION();
        installBackends();
        ASSERT_STREQ(ScreenCaptureBackend::shared().name(), "portal");
        const std::optional<std::string> token = seededToken();
        ASSERT_TRUE(token) << "the session has no remembered screen-cast grant";
        UserDefaults::standard().setString(PortalScreenCaptureBackend::restoreTokenKey, *token);
    }
};

TEST_F(PortalRecording, RecordsTheMonitorWithTheCursorTrackAndSound) {
    // A client that draws all the time, in the middle of the screen; the pointer moves
    // along the lower part, where nothing else is drawn.
    QProcess client;
    client.start(QStringLiteral("weston-simple-shm"), {});
    ASSERT_TRUE(client.waitForStarted(5000));
    test::MutterInput input;
    const double x0 = 100, y0 = 560, x1 = 1100, y1 = 660;
    input.moveTo(x0, y0);

    ScreenRecorder recorder;
    const fs::path folder = freshFolder();
    startAsync(recorder, folder, true).get();
    ASSERT_TRUE(recorder.isRecording());
    std::this_thread::sleep_for(500ms);
    std::unique_ptr<QProcess> tone = playTone(1.5);
    input.glide(x0, y0, x1, y1, 3s);
    std::this_thread::sleep_for(500ms);
    const PlioRecording recording = recorder.stop();
    client.kill();
    client.waitForFinished(3000);
    tone->waitForFinished(3000);

    EXPECT_EQ(recording.size, (Size{kWidth, kHeight}));
    EXPECT_GT(recording.duration, 3.5);

    // About 30 frames a second, whatever the desktop sends (counted between the first and
    // the last picture: the last one lasts until the stop). Below 30 only by the pictures
    // the encoder had to drop on two busy cores while mutter casts; never above.
    const Decoded video = decodeVideo(recording.videoURL);
    ASSERT_GT(video.frames.size(), 2u);
    const double rate =
        double(video.frames.size() - 1) / (video.times.back() - video.times.front());
    EXPECT_GE(rate, 24.0);
    EXPECT_LE(rate, 30.5);

    // The pointer's path in fractions of the monitor: every sample lies on it, and the
    // samples reach both ends.
    std::vector<CursorSample> moving;
    for (const CursorSample& s : recording.track.samples) {
        if (s.x > x0 / kWidth + 0.005 && s.x < x1 / kWidth - 0.005) {
            moving.push_back(s);
        }
    }
    ASSERT_GT(moving.size(), 100u) << "the pointer's moves did not reach the track";
    for (const CursorSample& s : moving) {
        const double along = (s.x * kWidth - x0) / (x1 - x0);
        const double expectedY = (y0 + (y1 - y0) * along) / kHeight;
        ASSERT_NEAR(s.y, expectedY, 0.01) << "sample at t=" << s.t;
    }
    double lowest = 1;
    double highest = 0;
    for (const CursorSample& s : recording.track.samples) {
        lowest = std::min(lowest, s.x);
        highest = std::max(highest, s.x);
    }
    EXPECT_NEAR(lowest, x0 / kWidth, 0.01);
    EXPECT_NEAR(highest, x1 / kWidth, 0.01);

    // The picture holds no cursor: where the pointer was half-way, the picture then is
    // the picture from before the pointer came.
    const CursorSample& middle = moving[moving.size() / 2];
    const int px = int(middle.x * kWidth);
    const int py = int(middle.y * kHeight);
    EXPECT_LE(largestDifference(frameAt(video, middle.t), frameAt(video, 0.2), px + 8, py + 8, 16),
              24);

    // The system sound went through PipeWire's PulseAudio server into its own track.
    ASSERT_EQ(recording.audioTracks.size(), 1u);
    EXPECT_GT(toneLevel(recording.videoURL, recording.audioTracks[0].id, 0.8, 0.8), 0.05);
}

TEST_F(PortalRecording, TheCommandLineToolRecordsWithTheRememberedGrant) {
    QProcess record;
    record.start(QString::fromStdString((programDir() / "zinplio-record").string()),
                 {QStringLiteral("--seconds"), QStringLiteral("2")});
    ASSERT_TRUE(record.waitForFinished(30000));
    ASSERT_EQ(record.exitCode(), 0) << record.readAllStandardError().toStdString();
    const fs::path folder = record.readAllStandardOutput().trimmed().toStdString();
    const PlioRecording recording = PlioRecording::load(folder);
    EXPECT_EQ(recording.size, (Size{kWidth, kHeight}));
    EXPECT_GT(recording.duration, 1.5);
    EXPECT_FALSE(recording.track.samples.empty());

    // And the recording exports to a clip.
    QProcess exporter;
    const fs::path clip = *session() / "home" / "clip.mp4";
    exporter.start(
        QString::fromStdString((programDir() / "zinplio-export").string()),
        {QString::fromStdString(folder.string()), QString::fromStdString(clip.string())});
    ASSERT_TRUE(exporter.waitForFinished(120000));
    ASSERT_EQ(exporter.exitCode(), 0) << exporter.readAllStandardError().toStdString();
    const MediaAsset exported(clip);
    ASSERT_EQ(exported.loadTracks(MediaType::video).size(), 1u);
    EXPECT_NEAR(exported.durationSeconds(), recording.duration, 0.1);
}

class PortalStreamEnd : public PortalRecording {};

TEST_F(PortalStreamEnd, TheDesktopEndingTheCastEndsTheRecordingWithEverythingKept) {
    test::MutterInput input;
    input.moveTo(400, 300);
    ScreenRecorder recorder;
    std::promise<std::string> failed;
    recorder.setOnError([&failed](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failed.set_value(e.what());
        }
    });
    const fs::path folder = freshFolder();
    startAsync(recorder, folder, false).get();
    input.glide(400, 300, 800, 400, 1500ms);
    // The desktop's side of the cast goes away: its session ends with it.
    ASSERT_EQ(::kill(servicePID("portal-gnome"), SIGKILL), 0);
    std::future<std::string> error = failed.get_future();
    ASSERT_EQ(error.wait_for(10s), std::future_status::ready) << "the recording went on";
    EXPECT_FALSE(error.get().empty());
    const PlioRecording recording = recorder.stop();
    EXPECT_GT(recording.duration, 1.0);
    EXPECT_FALSE(recording.track.samples.empty());
    EXPECT_TRUE(fs::exists(folder / "track.json"));
}

class PortalDialog : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SESSION();
        installBackends();
        UserDefaults::standard().removeObject(PortalScreenCaptureBackend::restoreTokenKey);
    }

    // Answers the desktop's screen-cast dialog once it is up, with "remember" asked for,
    // which leaves the monitor row unselected: the row, then Share. The dialog takes
    // its time to come up, so the clicks repeat until the start comes back.
    static bool approveDialog(test::MutterInput& input, std::future<void>& started) {
        const double cx = kWidth / 2;
        const double cy = kHeight / 2;
        for (int attempt = 0; attempt < 15; ++attempt) {
            if (started.wait_for(2s) == std::future_status::ready) {
                return true;
            }
            input.moveTo(cx, cy + 25);
            std::this_thread::sleep_for(150ms);
            input.click();
            std::this_thread::sleep_for(400ms);
            input.moveTo(cx + 212, cy - 128);
            std::this_thread::sleep_for(150ms);
            input.click();
        }
        return started.wait_for(2s) == std::future_status::ready;
    }
};

TEST_F(PortalDialog, ApprovedOnceThenRememberedOrCancelledQuietly) {
    test::MutterInput input;
    {
        ScreenRecorder recorder;
        std::future<void> started = startAsync(recorder, freshFolder(), false);
        ASSERT_TRUE(approveDialog(input, started)) << "the dialog stayed";
        started.get();
        std::this_thread::sleep_for(1s);
        EXPECT_GT(recorder.stop().duration, 0.5);
    }
    const std::optional<std::string> token =
        UserDefaults::standard().stringForKey(PortalScreenCaptureBackend::restoreTokenKey);
    ASSERT_TRUE(token) << "no restore token kept";
    if (const char* keep = std::getenv("ZIN_WAYLAND_KEEP_GRANT"); keep != nullptr && *keep != 0) {
        // Makes the fixture of the other suites: the permission store and its token.
        fs::copy_file(*session() / "home/.local/share/flatpak/db/screencast",
                      fs::path(keep) / "screencast-permission.db",
                      fs::copy_options::overwrite_existing);
        std::ofstream(fs::path(keep) / "screencast-restore-token.txt") << *token << "\n";
    }

    // Next time, no dialog: nobody answers and the start still comes back.
    {
        ScreenRecorder recorder;
        std::future<void> started = startAsync(recorder, freshFolder(), false);
        ASSERT_EQ(started.wait_for(15s), std::future_status::ready)
            << "the remembered grant was not used";
        started.get();
        std::this_thread::sleep_for(500ms);
        EXPECT_GT(recorder.stop().duration, 0.2);
    }

    // Without the token the dialog comes back; its Cancel button closes it and the start
    // is abandoned as cancelled, leaving nothing in the folder.
    UserDefaults::standard().removeObject(PortalScreenCaptureBackend::restoreTokenKey);
    {
        ScreenRecorder recorder;
        const fs::path folder = freshFolder();
        std::future<void> started = startAsync(recorder, folder, false);
        bool answered = false;
        for (int attempt = 0; attempt < 15 && !answered; ++attempt) {
            answered = started.wait_for(2s) == std::future_status::ready;
            if (!answered) {
                input.moveTo(kWidth / 2 - 212, kHeight / 2 - 128);
                std::this_thread::sleep_for(150ms);
                input.click();
            }
        }
        ASSERT_EQ(started.wait_for(2s), std::future_status::ready) << "the dialog stayed";
        try {
            started.get();
            ADD_FAILURE() << "a cancelled dialog started a recording";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.code(), CaptureErrorCode::chooserCancelled) << e.what();
        }
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

TEST_F(PortalDialog, TheCommandLineToolQuitsOnSigtermWhileTheDialogWaits) {
    QProcess record;
    record.start(QString::fromStdString((programDir() / "zinplio-record").string()),
                 {QStringLiteral("--seconds"), QStringLiteral("30")});
    ASSERT_TRUE(record.waitForStarted(5000));
    std::this_thread::sleep_for(4s); // the dialog is up, and nobody answers it
    record.terminate();
    ASSERT_TRUE(record.waitForFinished(15000)) << "the tool went on waiting for the dialog";
    EXPECT_NE(record.exitCode(), 0);
    EXPECT_TRUE(record.readAllStandardOutput().trimmed().isEmpty()) << "it printed a folder";
}

} // namespace
} // namespace zin
