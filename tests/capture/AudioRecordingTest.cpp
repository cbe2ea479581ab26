// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings with sound, on the virtual desktop's real sound server: the null sink
// zin_null is the default output (its monitor carries what is played into it) and the
// default input zin_mic carries a 440 Hz sine.
#include "capture/MicrophoneAccessError.h"
#include "capture/ScreenRecorder.h"

#include "base/DispatchQueue.h"
#include "base/HostClock.h"
#include "capture/source/CaptureError.h"
#include "capture/source/OwnPlayback.h"
#include "i18n/L.h"
#include "media/AssetReader.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"
#include "recording/PlioFolders.h"

#include "ScreenRecorderTestSupport.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRate = 48000;

// Plays into the default output in real time: `leadSeconds` of silence, then a sine of
// `hz` at `amplitude` for `toneSeconds`, then a little silence. Returns the host time in
// seconds at which the tone's first sample is played (the moment written plus the
// stream's latency then), or none when the sound server refused the stream.
std::optional<double> playTone(double leadSeconds, double hz, double toneSeconds, float amplitude) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(pa_usec_to_bytes(20'000, &spec));
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1);
    int error = 0;
    std::unique_ptr<pa_simple, decltype(&pa_simple_free)> play(
        pa_simple_new(nullptr, "zin-sound-test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec,
                      nullptr, &attr, &error),
        &pa_simple_free);
    if (!play) {
        ADD_FAILURE() << "no playback stream: " << pa_strerror(error);
        return std::nullopt;
    }
    constexpr int kBlock = kRate / 100;
    std::vector<float> block(kBlock);
    const auto write = [&] {
        if (pa_simple_write(play.get(), block.data(), block.size() * sizeof(float), &error) < 0) {
            ADD_FAILURE() << "pa_simple_write: " << pa_strerror(error);
            return false;
        }
        return true;
    };
    for (int i = 0; i < int(leadSeconds * 100); ++i) {
        if (!write()) {
            return std::nullopt;
        }
    }
    const pa_usec_t latency = pa_simple_get_latency(play.get(), &error);
    const double toneStart = hostTimeNowSeconds() + double(latency) / 1e6;
    long frame = 0;
    for (int i = 0; i < int(toneSeconds * 100); ++i) {
        for (float& sample : block) {
            sample =
                amplitude * float(std::sin(2 * std::numbers::pi * hz * double(frame++) / kRate));
        }
        if (!write()) {
            return std::nullopt;
        }
    }
    std::fill(block.begin(), block.end(), 0.0f);
    for (int i = 0; i < 20; ++i) {
        write();
    }
    pa_simple_drain(play.get(), &error);
    return toneStart;
}

// The first channel of one audio track of `movie`, decoded at 48 kHz: sample i at movie
// time i / 48000 (silence before the track's first sound).
std::vector<float> decodedTrack(const fs::path& movie, std::int32_t trackID) {
    const MediaAsset asset(movie);
    std::vector<AssetTrack> chosen;
    for (const AssetTrack& track : asset.loadTracks(MediaType::audio)) {
        if (track.trackID == trackID) {
            chosen.push_back(track);
        }
    }
    if (chosen.size() != 1) {
        ADD_FAILURE() << "no audio track " << trackID;
        return {};
    }
    AssetReader reader(asset);
    const int channels = chosen.front().channels;
    auto output = std::make_shared<AssetReaderAudioMixOutput>(
        chosen, AudioStreamFormat{AudioSampleFormat::float32, kRate, channels});
    reader.add(output);
    if (!reader.startReading()) {
        ADD_FAILURE() << "cannot read " << movie;
        return {};
    }
    std::vector<float> samples;
    while (const std::optional<SampleBuffer> buffer = output->copyNextSampleBuffer()) {
        const auto at =
            std::size_t(std::llround(buffer->presentationTimeStamp().seconds() * kRate));
        const std::span<const float> pcm = buffer->audioBuffer()->floatSamples();
        const std::size_t frames = pcm.size() / std::size_t(channels);
        samples.resize(std::max(samples.size(), at + frames), 0.0f);
        for (std::size_t i = 0; i < frames; ++i) {
            samples[at + i] = pcm[i * std::size_t(channels)];
        }
    }
    return samples;
}

// The amplitude of a `hz` sine in samples [first, first + count) (Goertzel): about A for
// a sine of amplitude A filling the window, near 0 for silence or other frequencies.
double level(const std::vector<float>& samples, double firstSeconds, double seconds, double hz) {
    const auto first = std::size_t(std::max(0.0, firstSeconds) * kRate);
    const auto count = std::size_t(seconds * kRate);
    if (first + count > samples.size() || count == 0) {
        return 0;
    }
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(count);
}

// Movie time in seconds at which a `hz` tone of amplitude about `amplitude` sets in: the
// centre of the first 5 ms window holding it at half its level or more.
std::optional<double> onset(const std::vector<float>& samples, double hz, double amplitude) {
    for (double t = 0; t + 0.005 < double(samples.size()) / kRate; t += 0.001) {
        if (level(samples, t, 0.005, hz) >= amplitude / 2) {
            return t + 0.0025;
        }
    }
    return std::nullopt;
}

// Asks the sound server to drop every connection of this process (as a restarting
// server does); returns how many it dropped.
int dropOurSoundConnections() {
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(),
                                                                   &pa_mainloop_free);
    std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "zin-sound-test"), &pa_context_unref);
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return 0;
    }
    const auto runUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pa_mainloop_iterate(loop.get(), 0, nullptr);
            std::this_thread::sleep_for(1ms);
        }
        return done();
    };
    const auto finish = [&](pa_operation* operation) {
        if (operation) {
            runUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
            pa_operation_unref(operation);
        }
    };
    int dropped = 0;
    if (runUntil([&] { return pa_context_get_state(context.get()) == PA_CONTEXT_READY; })) {
        struct Listing {
            std::string pid;
            std::uint32_t self;
            std::vector<std::uint32_t> ours;
        } listing{std::to_string(getpid()), pa_context_get_index(context.get()), {}};
        finish(pa_context_get_client_info_list(
            context.get(),
            [](pa_context*, const pa_client_info* info, int eol, void* out) {
                auto* l = static_cast<Listing*>(out);
                const char* pid = eol == 0 && info
                                      ? pa_proplist_gets(info->proplist, "application.process.id")
                                      : nullptr;
                if (pid && l->pid == pid && info->index != l->self) {
                    l->ours.push_back(info->index);
                }
            },
            &listing));
        for (const std::uint32_t index : listing.ours) {
            finish(pa_context_kill_client(context.get(), index, nullptr, nullptr));
            ++dropped;
        }
    }
    pa_context_disconnect(context.get());
    return dropped;
}

std::vector<std::string> kindsOf(const PlioRecording& recording) {
    std::vector<std::string> kinds;
    for (const PlioRecording::AudioTrack& track : recording.audioTracks) {
        kinds.push_back(track.kind);
    }
    return kinds;
}

TEST(AudioRecording, SystemSoundAndMicrophoneGoToTheirOwnTracksInTimeWithThePicture) {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(ScreenRecorder::requestMicrophoneAccess());
    ScreenRecorder recorder;
    const fs::path folder = test::freshFolder();
    recorder.start(test::mainDisplay(), folder, {}, true, true);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    const double origin = recorder.originHostTime()->seconds();
    // The monitor's first sound comes up to ~1.3 s after it connects.
    const std::optional<double> toneStart = playTone(1.5, 1000, 0.6, 0.5f);
    ASSERT_TRUE(toneStart.has_value());
    // playTone returns once the tone and the silence after it have been played out.
    const PlioRecording recording = recorder.stop();

    ASSERT_TRUE(recording.track.audio.has_value());
    EXPECT_EQ(*recording.track.audio, (std::vector<std::string>{"system", "mic"}));
    ASSERT_EQ(kindsOf(recording), (std::vector<std::string>{"system", "mic"}));
    // Track IDs follow the order the inputs were added: video, system, mic.
    EXPECT_EQ(recording.audioTracks[0].id, 2);
    EXPECT_EQ(recording.audioTracks[1].id, 3);
    const std::vector<AssetTrack> tracks =
        MediaAsset(recording.videoURL).loadTracks(MediaType::audio);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].trackID, 2);
    EXPECT_EQ(tracks[0].channels, 2);
    EXPECT_EQ(tracks[0].sampleRate, 48000);
    EXPECT_EQ(tracks[1].trackID, 3);
    EXPECT_EQ(tracks[1].channels, 1);
    EXPECT_EQ(tracks[1].sampleRate, 48000);

    const std::vector<float> system = decodedTrack(recording.videoURL, 2);
    const std::vector<float> mic = decodedTrack(recording.videoURL, 3);
    const double expectedOnset = *toneStart - origin;
    const std::optional<double> heard = onset(system, 1000, 0.5);
    ASSERT_TRUE(heard.has_value()) << "the played tone is not in the system track";
    // Where the tone was played on the host clock is where it is in the movie (within
    // what the playback stream's latency report and a loaded machine leave uncertain;
    // the tone is 0.6 s long, a misplaced track is off by whole buffers or more).
    EXPECT_NEAR(*heard, expectedOnset, 0.06);
    // The tone's body is in the system track at its level, not in the microphone's; the
    // microphone's sine is in its own track and not in the system one.
    EXPECT_NEAR(level(system, expectedOnset + 0.1, 0.4, 1000), 0.5, 0.1);
    EXPECT_LT(level(system, expectedOnset - 0.5, 0.4, 1000), 0.02);
    EXPECT_LT(level(system, expectedOnset + 0.1, 0.4, 440), 0.02);
    EXPECT_NEAR(level(mic, expectedOnset + 0.1, 0.4, 440), 0.25, 0.06);
    EXPECT_LT(level(mic, expectedOnset + 0.1, 0.4, 1000), 0.02);
    // No sound runs past the picture, and both tracks reach to about its end.
    EXPECT_NEAR(recording.duration, recording.track.duration, 0.1);
    EXPECT_LE(double(system.size()) / kRate, recording.duration + 0.03);
    EXPECT_LE(double(mic.size()) / kRate, recording.duration + 0.03);
    EXPECT_GT(double(system.size()) / kRate, expectedOnset + 0.6);
    EXPECT_GT(double(mic.size()) / kRate, expectedOnset + 0.6);
}

// A WAV file of 16-bit mono at kRate: `leadSeconds` of silence, then `seconds` of a
// `hz` sine at `amplitude`, then a tenth of a second of silence.
void writeToneWav(const fs::path& file, double leadSeconds, double hz, double seconds,
                  float amplitude) {
    std::vector<std::int16_t> pcm(std::size_t((leadSeconds + seconds + 0.1) * kRate));
    const std::size_t lead = std::size_t(leadSeconds * kRate);
    for (std::size_t i = 0; i < std::size_t(seconds * kRate); ++i) {
        pcm[lead + i] = std::int16_t(std::lround(
            32767 * amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / kRate)));
    }
    const auto bytes = std::uint32_t(pcm.size() * 2);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    auto put32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, out); };
    auto put16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, out); };
    std::fwrite("RIFF", 1, 4, out);
    put32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, out);
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    std::fwrite("data", 1, 4, out);
    put32(bytes);
    std::fwrite(pcm.data(), 2, pcm.size(), out);
    std::fclose(out);
}

double rms(const std::vector<float>& samples, double fromSeconds, double toSeconds) {
    const auto first = std::size_t(std::max(0.0, fromSeconds) * kRate);
    const auto last = std::min(samples.size(), std::size_t(std::max(0.0, toSeconds) * kRate));
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) {
        sum += double(samples[i]) * samples[i];
    }
    return last > first ? std::sqrt(sum / double(last - first)) : 0;
}

// While the computer's sound is recorded, what this process plays itself (the theme
// sounds go through SoundServer::play) stays out of the "system" track, and what
// another program plays (paplay) goes in.
TEST(AudioRecording, OurOwnSoundStaysOutOfTheSystemTrackWhileAnotherProgramsGoesIn) {
    REQUIRE_DESKTOP();
    const fs::path folder = test::freshFolder();
    const fs::path wav = folder.parent_path() / (folder.filename().string() + "-tone.wav");
    writeToneWav(wav, 0.3, 600, 0.6, 0.5f);
    ScreenRecorder recorder;
    EXPECT_FALSE(OwnPlayback::held());
    recorder.start(test::mainDisplay(), folder, {}, true, false);
    EXPECT_TRUE(OwnPlayback::held());
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    const double origin = recorder.originHostTime()->seconds();

    // Ours: 2.5 s of a 1 kHz tone, over the time the monitor's first sound comes in
    // (up to ~1.3 s after it connects) and well after.
    std::vector<std::int16_t> ours(std::size_t(2.5 * kRate) * 2);
    for (std::size_t i = 0; i < ours.size() / 2; ++i) {
        const auto v = std::int16_t(
            std::lround(16000 * std::sin(2 * std::numbers::pi * 1000 * double(i) / kRate)));
        ours[2 * i] = v;
        ours[2 * i + 1] = v;
    }
    std::thread player([&] { EXPECT_TRUE(SoundServer::shared().play(ours)); });
    std::this_thread::sleep_for(2600ms);
    player.join();
    // Theirs: a 600 Hz tone from another process, after 0.3 s of silence.
    const double theirsLaunched = hostTimeNowSeconds() - origin;
    const std::string command = "paplay '" + wav.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::this_thread::sleep_for(200ms);
    const PlioRecording recording = recorder.stop();
    EXPECT_FALSE(OwnPlayback::held());
    fs::remove(wav);

    const std::vector<float> system = decodedTrack(recording.videoURL, 2);
    ASSERT_GT(double(system.size()) / kRate, theirsLaunched + 0.9);
    // Up to the other program's start the track is silence: none of our tone.
    EXPECT_LT(rms(system, 0, theirsLaunched), 0.002);
    EXPECT_LT(level(system, 0.5, theirsLaunched - 0.5, 1000), 0.01);
    const std::optional<double> heard = onset(system, 600, 0.5);
    ASSERT_TRUE(heard.has_value()) << "another program's tone is not in the system track";
    EXPECT_GT(*heard, theirsLaunched);
    EXPECT_NEAR(level(system, *heard + 0.1, 0.4, 600), 0.5, 0.1);
    EXPECT_GT(rms(system, *heard + 0.1, *heard + 0.5), 0.2);
}

// Stands in for the sound server: the test hands it buffers, which reach the recorder
// on its audio queue as the real capture's do.
class FakeAudioCapture final : public AudioCapture {
public:
    FakeAudioCapture(AudioCaptureSource source, AudioStreamFormat format)
        : m_source(std::move(source))
        , m_format(format) {}

    void setHandlers(DispatchQueue& queue, BufferHandler onBuffer, StopHandler) override {
        m_queue = &queue;
        m_onBuffer = std::move(onBuffer);
    }
    void startCapture() override { m_running = true; }
    void stopCapture() override {
        m_running = false;
        if (m_queue) {
            m_queue->sync([] {});
        }
    }
    const AudioStreamFormat& format() const override { return m_format; }
    const AudioCaptureSource& source() const override { return m_source; }

    void push(SampleBuffer buffer) {
        ASSERT_TRUE(m_running.load());
        m_queue->async([handler = m_onBuffer, buffer = std::move(buffer)] { handler(buffer); });
    }

private:
    AudioCaptureSource m_source;
    AudioStreamFormat m_format;
    DispatchQueue* m_queue = nullptr;
    BufferHandler m_onBuffer;
    std::atomic<bool> m_running = false;
};

// `seconds` of a `hz` sine at `amplitude` (0: silence) in `format`, starting at `pts`.
SampleBuffer toneBuffer(const AudioStreamFormat& format, double hz, double seconds, float amplitude,
                        MediaTime pts) {
    const int frames = int(seconds * format.sampleRate);
    std::vector<float> pcm;
    for (int i = 0; i < frames; ++i) {
        const auto value =
            amplitude * float(std::sin(2 * std::numbers::pi * hz * i / format.sampleRate));
        pcm.insert(pcm.end(), std::size_t(format.channels), value);
    }
    return SampleBuffer::withAudio(AudioBuffer::copy(format, pcm.data(), frames), pts);
}

MediaTime hostSeconds(double seconds) {
    return MediaTime::fromSeconds(seconds, 1'000'000'000);
}

TEST(AudioRecording, SoundBeforeThePictureIsLeftOutAndAForeignMicrophoneClockIsMovedOnce) {
    REQUIRE_DESKTOP();
    struct Case {
        const char* what;
        double micClockBehind; // seconds the microphone's times lag the host clock
        bool moved;            // its times are moved onto the host clock
    };
    const Case cases[] = {
        {"0.4 s behind: kept", 0.4, false},
        {"2 s behind: moved once for the whole recording", 2.0, true},
    };
    for (const Case& c : cases) {
        FakeAudioCapture* system = nullptr;
        FakeAudioCapture* mic = nullptr;
        ScreenRecorder recorder([&](AudioCaptureSource source, AudioStreamFormat format) {
            auto fake = std::make_unique<FakeAudioCapture>(source, format);
            (source.kind == AudioCaptureSource::Kind::input ? mic : system) = fake.get();
            return fake;
        });
        recorder.start(test::mainDisplay(), test::freshFolder(), {}, true, true);
        ASSERT_TRUE(system && mic) << c.what;
        EXPECT_EQ(mic->source().device, "zin_mic") << c.what;
        EXPECT_EQ(system->format(), (AudioStreamFormat{AudioSampleFormat::float32, 48000, 2}));
        EXPECT_EQ(mic->format(), (AudioStreamFormat{AudioSampleFormat::float32, 48000, 1}));
        ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
        const double origin = recorder.originHostTime()->seconds();

        // A buffer that starts 50 ms before the first picture is left out whole; one
        // at 0.5 s lands there.
        system->push(toneBuffer(system->format(), 1000, 0.1, 0.5f, hostSeconds(origin - 0.05)));
        system->push(toneBuffer(system->format(), 1000, 0.2, 0.5f, hostSeconds(origin + 0.5)));

        // The microphone's first buffer (silence) ends `micClockBehind` before it is
        // handed over on the host clock; its tone follows at once.
        std::this_thread::sleep_for(
            std::chrono::duration<double>(origin + 1.0 - hostTimeNowSeconds()));
        const double handed = hostTimeNowSeconds();
        const double micNow = handed - c.micClockBehind;
        mic->push(toneBuffer(mic->format(), 440, 0.1, 0.0f, hostSeconds(micNow - 0.1)));
        mic->push(toneBuffer(mic->format(), 440, 0.3, 0.5f, hostSeconds(micNow)));
        std::this_thread::sleep_for(
            std::chrono::duration<double>(origin + 1.6 - hostTimeNowSeconds()));
        const PlioRecording recording = recorder.stop();
        ASSERT_EQ(kindsOf(recording), (std::vector<std::string>{"system", "mic"})) << c.what;

        const std::vector<float> systemTrack = decodedTrack(recording.videoURL, 2);
        EXPECT_LT(level(systemTrack, 0, 0.05, 1000), 0.02) << c.what;
        const std::optional<double> systemOnset = onset(systemTrack, 1000, 0.5);
        ASSERT_TRUE(systemOnset.has_value()) << c.what;
        EXPECT_NEAR(*systemOnset, 0.5, 0.01) << c.what;

        const std::vector<float> micTrack = decodedTrack(recording.videoURL, 3);
        const std::optional<double> micOnset = onset(micTrack, 440, 0.5);
        ASSERT_TRUE(micOnset.has_value()) << c.what;
        // Kept: exactly where its times say. Moved: the end of the first buffer falls on
        // the moment the recorder took it, which is after it was handed over by however
        // long the audio queue took, and the tone right after it.
        const double expected = (c.moved ? handed : micNow) - origin;
        EXPECT_GE(*micOnset, expected - 0.005) << c.what;
        EXPECT_LE(*micOnset, expected + (c.moved ? 0.06 : 0.005)) << c.what;
    }
}

// A sound server address where none listens.
const std::string kNoSoundServer = "unix:/nonexistent/zin-no-sound-server";

// The sound server's default input is the output's monitor (what it falls back to when
// no input exists) for the scope.
class NoMicrophone {
public:
    NoMicrophone() { m_ok = std::system("pactl set-default-source zin_null.monitor") == 0; }
    ~NoMicrophone() { EXPECT_EQ(std::system("pactl set-default-source zin_mic"), 0); }
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// Collects what the recorder reports through onError.
struct ReportedErrors {
    std::mutex mutex;
    std::vector<std::exception_ptr> errors;

    ScreenRecorder::ErrorHandler handler() {
        return [this](std::exception_ptr error) {
            std::lock_guard lock(mutex);
            errors.push_back(error);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

// A start that fails: the recorder is idle again, the folder empty, nothing reported.
template <class Error>
void expectStartFails(ScreenRecorder& recorder, bool systemAudio, bool microphone,
                      const std::function<void(const Error&)>& check, const char* what) {
    ReportedErrors reported;
    recorder.setOnError(reported.handler());
    const fs::path folder = test::freshFolder();
    try {
        recorder.start(test::mainDisplay(), folder, {}, systemAudio, microphone);
        ADD_FAILURE() << what << ": started";
        recorder.stop();
    } catch (const Error& e) {
        check(e);
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": another error: " << e.what();
    }
    EXPECT_FALSE(recorder.isRecording()) << what;
    EXPECT_TRUE(fs::is_empty(folder)) << what;
    EXPECT_EQ(reported.count(), 0u) << what;
    recorder.setOnError({});
}

TEST(AudioRecording, MissingMicrophoneOrSoundServerFailsTheStartWithItsOwnError) {
    REQUIRE_DESKTOP();
    {
        // Only a monitor: nothing refuses, there just is no microphone.
        NoMicrophone noMicrophone;
        ASSERT_TRUE(noMicrophone.ok());
        EXPECT_EQ(defaultAudioInputDevice(2s), std::nullopt);
        EXPECT_TRUE(ScreenRecorder::requestMicrophoneAccess());
        ScreenRecorder recorder;
        expectStartFails<PlioError>(
            recorder, true, true,
            [](const PlioError& e) { EXPECT_EQ(e.message(), L("Không tìm thấy micro nào.")); },
            "only a monitor as the default input");
    }
    {
        // No sound server at all: nothing refuses either; the start says what is wrong.
        EXPECT_FALSE(soundServerAnswers(2s, kNoSoundServer));
        EXPECT_THROW(defaultAudioInputDevice(2s, kNoSoundServer), CaptureError);
        EXPECT_EQ(audioInputAccess("zin_mic", 2s, kNoSoundServer), AudioInputAccess::unavailable);
        EXPECT_TRUE(ScreenRecorder::requestMicrophoneAccess(kNoSoundServer));
        ScreenRecorder recorder(&makeAudioCapture, kNoSoundServer);
        const auto unreachable = [](const CaptureError& e) {
            EXPECT_EQ(e.code(), CaptureErrorCode::noDisplayConnection) << e.what();
        };
        expectStartFails<CaptureError>(recorder, false, true, unreachable, "no server, microphone");
        // The system sound alone cannot start either: the picture stream is stopped
        // again and the movie removed.
        expectStartFails<CaptureError>(recorder, true, false, unreachable, "no server, system");
    }
    // The real server answers, also when its default input is only a monitor.
    EXPECT_TRUE(soundServerAnswers(2s));
    // The real microphone is there and allowed; the same kind of recorder records it.
    ASSERT_EQ(defaultAudioInputDevice(2s).value_or(AudioInputDevice{}).name, "zin_mic");
    EXPECT_EQ(audioInputAccess("zin_mic", 2s), AudioInputAccess::allowed);
    EXPECT_EQ(audioInputAccess("zin-no-such-input", 2s), AudioInputAccess::unavailable);
    ASSERT_TRUE(ScreenRecorder::requestMicrophoneAccess());
    ScreenRecorder recorder;
    recorder.start(test::mainDisplay(), test::freshFolder(), {}, false, true);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    EXPECT_EQ(kindsOf(recorder.stop()), (std::vector<std::string>{"mic"}));
}

// A capture whose stream the server fails while it starts (an input that does not
// exist): the start throws, and no stop by itself is ever reported for it.
TEST(AudioRecording, AFailedCaptureStartReportsNoStop) {
    REQUIRE_DESKTOP();
    DispatchQueue queue("zin.test.audio");
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::atomic<int> stops = 0;
        const std::unique_ptr<AudioCapture> capture =
            makeAudioCapture({AudioCaptureSource::Kind::input, "zin-no-such-input", {}},
                             AudioStreamFormat{AudioSampleFormat::float32, 48000, 1});
        capture->setHandlers(queue, {}, [&](const CaptureError&) { ++stops; });
        try {
            capture->startCapture();
            ADD_FAILURE() << "a capture of a missing input started";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.code(), CaptureErrorCode::noCaptureSource) << e.what();
        }
        // Whatever the failed start queued has run by now.
        queue.sync([] {});
        EXPECT_EQ(stops.load(), 0) << "attempt " << attempt;
    }

    // In a recording: the microphone's capture refuses to start, the start fails with
    // the microphone's own message, the movie is removed and nothing is reported.
    ScreenRecorder recorder([](AudioCaptureSource source, AudioStreamFormat format) {
        if (source.kind == AudioCaptureSource::Kind::input) {
            source.device = "zin-no-such-input";
        }
        return makeAudioCapture(std::move(source), format);
    });
    for (const bool systemAudio : {false, true}) {
        expectStartFails<PlioError>(
            recorder, systemAudio, true,
            [](const PlioError& e) { EXPECT_EQ(e.message(), L("Không dùng được micro.")); },
            systemAudio ? "with system sound" : "microphone only");
    }
}

// What a real capture delivered: frames, and each buffer's span on the host clock.
struct Delivered {
    std::mutex mutex;
    std::int64_t frames = 0;
    std::vector<std::pair<double, double>> spans; // (start, end) in host seconds

    std::int64_t frameCount() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// The real capture, noting what it delivers.
class ObservedCapture final : public AudioCapture {
public:
    ObservedCapture(std::unique_ptr<AudioCapture> real, Delivered& delivered)
        : m_real(std::move(real))
        , m_delivered(delivered) {}

    void setHandlers(DispatchQueue& queue, BufferHandler onBuffer, StopHandler onStop) override {
        m_real->setHandlers(
            queue,
            [&delivered = m_delivered, onBuffer = std::move(onBuffer)](const SampleBuffer& buffer) {
                {
                    std::lock_guard lock(delivered.mutex);
                    delivered.frames +=
                        buffer.audioBuffer() ? buffer.audioBuffer()->frameCount() : 0;
                    const double start = buffer.presentationTimeStamp().seconds();
                    delivered.spans.emplace_back(start, start + buffer.duration().seconds());
                }
                if (onBuffer) {
                    onBuffer(buffer);
                }
            },
            std::move(onStop));
    }
    void startCapture() override { m_real->startCapture(); }
    void stopCapture() override { m_real->stopCapture(); }
    const AudioStreamFormat& format() const override { return m_real->format(); }
    const AudioCaptureSource& source() const override { return m_real->source(); }

private:
    std::unique_ptr<AudioCapture> m_real;
    Delivered& m_delivered;
};

TEST(AudioRecording, LosingTheSoundServerIsReportedAndStopKeepsPictureAndSound) {
    REQUIRE_DESKTOP();
    ReportedErrors reported;
    Delivered mic;
    Delivered system;
    ScreenRecorder recorder([&](AudioCaptureSource source, AudioStreamFormat format) {
        const bool isMic = source.kind == AudioCaptureSource::Kind::input;
        return std::make_unique<ObservedCapture>(makeAudioCapture(std::move(source), format),
                                                 isMic ? mic : system);
    });
    recorder.setOnError(reported.handler());
    recorder.start(test::mainDisplay(), test::freshFolder(), {}, true, true);
    ASSERT_TRUE(test::waitFor([&] { return recorder.originHostTime().has_value(); }));
    const double origin = recorder.originHostTime()->seconds();
    // The virtual microphone's first sound comes up to ~2 s after it connects; wait for
    // 1.8 s of it.
    ASSERT_TRUE(test::waitFor([&] { return mic.frameCount() >= kRate * 18 / 10; }, 10s));
    {
        // Past its first second, no buffer starts before the one ahead of it ended (by
        // more than the thousandth of a buffer's length the timing may correct at once).
        std::lock_guard lock(mic.mutex);
        const double settled = mic.spans.front().first + 1.1;
        for (std::size_t k = 1; k < mic.spans.size(); ++k) {
            if (mic.spans[k].first > settled) {
                EXPECT_GE(mic.spans[k].first, mic.spans[k - 1].second - 0.0001) << "buffer " << k;
            }
        }
    }

    // The server drops this process's connections, as when it is restarted.
    ASSERT_GE(dropOurSoundConnections(), 2) << "the system sound and the microphone each connect";
    const double dropped = hostTimeNowSeconds() - origin;
    ASSERT_TRUE(test::waitFor([&] { return reported.count() > 0; }));
    {
        std::lock_guard lock(reported.mutex);
        try {
            std::rethrow_exception(reported.errors.front());
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.code(), CaptureErrorCode::connectionInterrupted) << e.what();
        } catch (...) {
            ADD_FAILURE() << "not a CaptureError";
        }
    }
    // The picture goes on until the owner stops: another half second of frames goes in.
    const auto frames = [&] {
        const ScreenRecorder::Statistics counts = recorder.statistics();
        return counts.written + counts.repeated;
    };
    const std::int64_t framesAtError = frames();
    ASSERT_TRUE(test::waitFor([&] { return frames() >= framesAtError + 15; }));
    EXPECT_TRUE(recorder.isRecording());
    const std::int64_t framesBeforeStop = frames();
    const double stopCalled = hostTimeNowSeconds() - origin;
    const PlioRecording recording = recorder.stop();
    const double stopReturned = hostTimeNowSeconds() - origin;
    // The track ends at the moment of stop.
    EXPECT_GE(recording.track.duration, stopCalled - 0.001);
    EXPECT_LE(recording.track.duration, stopReturned + 0.001);
    EXPECT_GE(std::int64_t(test::videoPacketTimes(recording.videoURL).size()), framesBeforeStop);
    ASSERT_EQ(kindsOf(recording), (std::vector<std::string>{"system", "mic"}));
    // The microphone's sound until the drop is kept.
    const std::vector<float> micTrack = decodedTrack(recording.videoURL, 3);
    EXPECT_NEAR(level(micTrack, dropped - 0.4, 0.3, 440), 0.25, 0.06);
    recorder.setOnError({});
}

} // namespace
} // namespace zin
