// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/ScreenRecorder.h"

#include "base/HostClock.h"
#include "camera/QuayLayout.h"
#include "capture/MicrophoneAccessError.h"
#include "capture/source/ScreenCaptureBackend.h"
#include "i18n/L.h"
#include "recording/PlioError.h"
#include "recording/RecordingFolder.h"
#include "recording/RecordingRecovery.h"
#include "recording/Track.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace zin {

namespace {

using namespace std::chrono_literals;

constexpr double kMaxPixelSide = 3840;
constexpr double kMinPixelSide = 64;
// A repeated frame goes in once the last one is this old (host clock).
constexpr double kFillAfterSeconds = 0.05;
// A microphone whose first buffer ends further than this from its arrival runs on a
// clock of its own and is moved onto the host clock.
constexpr double kMicClockToleranceSeconds = 0.5;
// How long the microphone questions to the sound server may take.
constexpr auto kMicrophoneQueryTimeout = 2000ms;

constexpr AudioOutputSettings kSystemAudioSettings{48000, 2, 160'000};
constexpr AudioOutputSettings kMicAudioSettings{48000, 1, 96'000};
constexpr AudioStreamFormat kSystemCaptureFormat{AudioSampleFormat::float32, 48000, 2};
constexpr AudioStreamFormat kMicCaptureFormat{AudioSampleFormat::float32, 48000, 1};

std::vector<RunningApplication> applicationsWithBundleIDs(const ShareableContent& content,
                                                          const std::vector<std::string>& ids) {
    std::vector<RunningApplication> matched;
    for (const RunningApplication& app : content.applications) {
        if (std::find(ids.begin(), ids.end(), app.bundleIdentifier) != ids.end()) {
            matched.push_back(app);
        }
    }
    return matched;
}

// What a target is captured as: the stream's filter, the area in points at its screen's
// scale, and where the pointer is measured against.
struct CaptureArea {
    ContentFilter filter;
    Size points;
    double scale = 1;
    CursorSampler::Bounds bounds;
};

CaptureArea captureArea(const ScreenRecorder::Target& target, const ShareableContent& content,
                        const std::vector<std::string>& excludingBundleIDs) {
    CaptureArea area;
    if (const Display* d = std::get_if<Display>(&target)) {
        area.filter =
            ContentFilter::ofDisplay(*d, applicationsWithBundleIDs(content, excludingBundleIDs));
        area.points = {d->width, d->height};
        area.scale = ScreenRecorder::screenScale(*d);
        area.bounds = [frame = d->frame] { return frame; };
    } else if (const Window* w = std::get_if<Window>(&target)) {
        area.filter = ContentFilter::ofDesktopIndependentWindow(*w);
        area.points = {w->frame.width, w->frame.height};
        // The main screen's scale; the displays list the primary one first (none listed:
        // the scale every display here has).
        area.scale =
            content.displays.empty() ? 1.0 : ScreenRecorder::screenScale(content.displays.front());
        area.bounds = [id = w->windowID, frame = w->frame] {
            return currentWindowBounds(id, frame);
        };
    } else {
        // The system's chooser picks the window when the stream starts; where it is is
        // not known here, so the movie takes the primary display's size and the pointer
        // is measured against that display.
        area.filter = ContentFilter::ofSystemPickedWindow();
        if (!content.displays.empty()) {
            const Display& primary = content.displays.front();
            area.points = {primary.width, primary.height};
            area.scale = ScreenRecorder::screenScale(primary);
            area.bounds = [frame = primary.frame] { return frame; };
        }
    }
    return area;
}

StreamConfiguration streamConfiguration(int width, int height) {
    StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.minimumFrameInterval = ScreenRecorder::frameStep;
    configuration.showsCursor = false;
    configuration.pixelFormat = PixelFormat::bgra32;
    configuration.queueDepth = 6;
    return configuration;
}

// A recording's movie before it starts writing: the video input first, then the sound
// inputs asked for, with their kinds in track order.
struct RecordingMovie {
    std::unique_ptr<MovieWriter> writer;
    std::shared_ptr<MovieWriterInput> input;
    std::shared_ptr<MovieWriterInput> systemInput;
    std::shared_ptr<MovieWriterInput> micInput;
    std::vector<std::string> audioKinds;
};

RecordingMovie makeMovie(const std::filesystem::path& folder, int width, int height,
                         bool systemAudio, bool microphone) {
    RecordingMovie movie;
    // An existing video.mov is not deleted: the folder may be an earlier recording's
    // (two recordings started within the same second share a folder name), and the
    // writer refuses to overwrite it, which fails this start instead.
    movie.writer = std::make_unique<MovieWriter>(RecordingFolder::movie(folder),
                                                 MovieFileType::quickTimeMovie);
    VideoOutputSettings video;
    video.width = width;
    video.height = height;
    video.averageBitRate = ScreenRecorder::averageBitRate(width, height);
    video.expectedSourceFrameRate = ScreenRecorder::frameRate;
    movie.input = MovieWriterInput::video(video);
    movie.input->setExpectsMediaDataInRealTime(true);
    movie.writer->add(movie.input);
    if (systemAudio) {
        movie.systemInput = MovieWriterInput::audio(kSystemAudioSettings);
        movie.systemInput->setExpectsMediaDataInRealTime(true);
        movie.writer->add(movie.systemInput);
        movie.audioKinds.push_back("system");
    }
    if (microphone) {
        movie.micInput = MovieWriterInput::audio(kMicAudioSettings);
        movie.micInput->setExpectsMediaDataInRealTime(true);
        movie.writer->add(movie.micInput);
        movie.audioKinds.push_back("mic");
    }
    return movie;
}

std::int64_t recordingBitRate(int width, int height, bool systemAudio, bool microphone) {
    return ScreenRecorder::averageBitRate(width, height) +
           (systemAudio ? kSystemAudioSettings.bitRate : 0) +
           (microphone ? kMicAudioSettings.bitRate : 0);
}

} // namespace

ScreenRecorder::ScreenRecorder()
    : ScreenRecorder(&makeAudioCapture) {}

ScreenRecorder::ScreenRecorder(AudioCaptureFactory makeCapture, std::string soundServer)
    : m_makeAudioCapture(std::move(makeCapture))
    , m_soundServer(std::move(soundServer)) {}

ScreenRecorder::~ScreenRecorder() {
    // The filler and the stream call into this object: both stop (waiting for a call in
    // progress) before any member goes away. The writer's destructor keeps the movie.
    m_watch.reset();
    if (m_filler) {
        m_filler->cancel();
    }
    if (m_micSession) {
        m_micSession->stopCapture();
    }
    if (m_audioStream) {
        m_audioStream->stopCapture();
    }
    if (m_stream) {
        m_stream->stopCapture();
    }
    m_queue.sync([] {});
    m_audioQueue.sync([] {});
}

void ScreenRecorder::setOnError(ErrorHandler onError) {
    m_onError = std::move(onError);
}

void ScreenRecorder::setFreeSpaceQuery(FreeSpaceQuery query) {
    m_freeSpace = std::move(query);
}

double ScreenRecorder::screenScale(const Display&) {
    return 1.0;
}

std::optional<Size> ScreenRecorder::pixelSize(Size points, double scale) {
    const double longest = std::max(points.width, points.height);
    if (longest * scale > kMaxPixelSide) {
        scale = kMaxPixelSide / longest;
    }
    const Size pixels{QuayLayout::even(points.width * scale),
                      QuayLayout::even(points.height * scale)};
    if (!(pixels.width >= kMinPixelSide) || !(pixels.height >= kMinPixelSide)) {
        return std::nullopt;
    }
    return pixels;
}

std::int64_t ScreenRecorder::averageBitRate(int width, int height) {
    const auto rate =
        static_cast<std::int64_t>(std::floor(double(width) * height * frameRate * 0.045));
    return std::clamp<std::int64_t>(rate, 4'000'000, 40'000'000);
}

void ScreenRecorder::start(const Target& target, const std::filesystem::path& folder,
                           const std::vector<std::string>& excludingBundleIDs, bool systemAudio,
                           bool microphone) {
    if (isRecording()) {
        return;
    }
    // Taken first, so the preview has stopped its sound well before the computer's sound
    // is taken; dropped with the start if it fails.
    std::unique_ptr<OwnPlayback::Hold> ownPlaybackHold;
    if (systemAudio) {
        ownPlaybackHold = std::make_unique<OwnPlayback::Hold>();
    }
    std::optional<AudioInputDevice> micDevice;
    if (microphone) {
        micDevice = findMicrophone();
    }

    const ShareableContent content =
        getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly);
    CaptureArea area = captureArea(target, content, excludingBundleIDs);
    ScreenCaptureBackend& backend = ScreenCaptureBackend::shared();
    // Where the desktop picks the source (a portal's dialog), its answer sizes the movie;
    // the dialog has already been answered when prepare() ran for this target.
    std::optional<PreparedSource> ahead;
    {
        std::lock_guard lock(m_lock);
        if (m_preparedAhead && m_preparedAhead->filter == area.filter) {
            ahead = m_preparedAhead->source;
        }
        m_preparedAhead.reset();
    }
    if (const std::optional<PreparedSource> prepared =
            ahead ? ahead : backend.prepareSource(area.filter)) {
        area.points = prepared->pixels;
        area.scale = 1.0;
        area.bounds = [frame = prepared->frame] { return frame; };
    }
    // A start that fails from here on lets go of the prepared source again.
    struct PreparedGuard {
        ScreenCaptureBackend& backend;
        bool armed = true;
        ~PreparedGuard() {
            if (armed) {
                backend.discardPreparedSource();
            }
        }
    } preparedGuard{backend};
    const std::optional<Size> pixels = pixelSize(area.points, area.scale);
    if (!pixels) {
        throw PlioError(L("Vùng quay quá nhỏ."));
    }
    const int width = int(pixels->width);
    const int height = int(pixels->height);
    const StreamConfiguration configuration = streamConfiguration(width, height);
    const DiskSpaceNeeds space =
        diskSpaceNeeds(recordingBitRate(width, height, systemAudio, microphone));
    const std::optional<std::uint64_t> free =
        m_freeSpace ? m_freeSpace(folder) : std::optional<std::uint64_t>();
    if (free && *free < space.toStart) {
        throw PlioError(L("Ổ đĩa còn quá ít chỗ trống để quay (cần ít nhất %ld MB).",
                          long(space.toStart / 1'000'000 + 1)));
    }

    // Made before the movie file exists and outside the lock: it connects to the
    // display server, or opens the input devices for the button.
    auto sampler =
        backend.abilities().pointer == CaptureAbilities::Pointer::withFrames
            ? CursorSampler::fromFrames(std::move(area.bounds), backend.makeButtonMonitor())
            : std::make_unique<CursorSampler>(std::move(area.bounds));

    // Created and locked before the movie exists: from here until stop() has written
    // track.json the folder's locked journal says that it is being recorded, so no
    // recovery (another process's, or ours) takes it over. A folder we cannot keep the
    // journal in is no place to record: the cursor track could not survive a crash.
    std::vector<std::string> journalKinds;
    if (systemAudio) {
        journalKinds.push_back("system");
    }
    if (microphone) {
        journalKinds.push_back("mic");
    }
    const std::filesystem::path journalFile = RecordingFolder::journal(folder);
    std::optional<TrackJournal> journal =
        TrackJournal::create(journalFile, width, height, journalKinds);
    std::optional<JournalLock> journalLock = journal->holdLock();
    // Declared after the lock, so a failed start removes the journal while it is
    // still locked.
    struct JournalGuard {
        const std::filesystem::path& file;
        bool armed = true;
        ~JournalGuard() {
            if (armed) {
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
            }
        }
    } journalGuard{journalFile};

    RecordingMovie movie = makeMovie(folder, width, height, systemAudio, microphone);
    std::unique_ptr<AudioCapture> micSession;
    if (microphone) {
        micSession = makeMicrophoneCapture(*micDevice);
    }
    // The encoder and the file are opened here rather than on the first frame: x264
    // takes up to a few hundred milliseconds to open at 1080p, which on the first frame
    // would hold up the pictures behind it and start the cursor track that late.
    if (!movie.writer->startWriting()) {
        throw movie.writer->error().value_or(MediaError("the movie could not be started"));
    }

    {
        std::lock_guard lock(m_lock);
        m_haltTime.reset();
        m_writer = std::move(movie.writer);
        m_input = std::move(movie.input);
        m_folder = folder;
        m_pixelSize = *pixels;
        m_startPTS.reset();
        m_lastPTS = MediaTime::zero();
        m_lastSample = SampleBuffer();
        m_sampler = std::move(sampler);
        m_statistics = {};
        m_systemInput = std::move(movie.systemInput);
        m_micInput = std::move(movie.micInput);
        m_audioKinds = std::move(movie.audioKinds);
    }
    // Nothing on "zin.plio.audio" runs for this recording yet: its captures start below.
    m_micOffset.reset();

    auto stream = std::make_unique<Stream>(area.filter, configuration);
    std::unique_ptr<AudioCapture> audioStream;
    if (systemAudio) {
        audioStream = makeSystemAudioCapture();
    }
    startCaptures(stream, audioStream.get(), micSession.get());
    preparedGuard.armed = false;
    journalGuard.armed = false;
    m_journalLock = std::move(journalLock);

    m_micSession = std::move(micSession);
    m_audioStream = std::move(audioStream);
    m_ownPlaybackHold = std::move(ownPlaybackHold);
    m_stream = std::move(stream);
    m_isRecording.store(true, std::memory_order_release);

    RecordingWatch::Hooks hooks;
    // The sampler outlives the watch: stop() and the destructor end the watch first.
    hooks.samplesFrom = [sampler = m_sampler.get()](std::size_t first) {
        return sampler->samplesFrom(first);
    };
    hooks.writerFailed = [this] {
        std::lock_guard lock(m_lock);
        return m_writer && m_writer->status() == MovieWriter::Status::failed;
    };
    hooks.halt = [this](const std::string& message) { halt(message); };
    m_watch = std::make_unique<RecordingWatch>(m_audioQueue, folder, std::move(journal),
                                               m_freeSpace, space.toContinue, std::move(hooks));
    m_watch->start();

    // No weak reference needed: the destructor and stop() cancel the timer (waiting for
    // a tick in progress) before the recorder's state goes away.
    m_filler = m_queue.scheduleRepeating(std::chrono::steady_clock::now() + 33ms, 10ms, 2ms,
                                         [this] { fill(); });
}

void ScreenRecorder::prepare(const Target& target,
                             const std::vector<std::string>& excludingBundleIDs) {
    const ShareableContent content =
        getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly);
    const CaptureArea area = captureArea(target, content, excludingBundleIDs);
    std::optional<PreparedSource> source =
        ScreenCaptureBackend::shared().prepareSource(area.filter);
    std::lock_guard lock(m_lock);
    m_preparedAhead.reset();
    if (source) {
        m_preparedAhead = PreparedAhead{area.filter, *source};
    }
}

void ScreenRecorder::discardPrepared() {
    bool held = false;
    {
        std::lock_guard lock(m_lock);
        held = m_preparedAhead.has_value();
        m_preparedAhead.reset();
    }
    if (held) {
        ScreenCaptureBackend::shared().discardPreparedSource();
    }
}

AudioInputDevice ScreenRecorder::findMicrophone() const {
    if (!requestMicrophoneAccess(m_soundServer)) {
        throw MicrophoneAccessError();
    }
    // An unreachable server throws its CaptureError here, unchanged.
    std::optional<AudioInputDevice> device =
        defaultAudioInputDevice(kMicrophoneQueryTimeout, m_soundServer);
    if (!device) {
        throw PlioError(L("Không tìm thấy micro nào."));
    }
    return std::move(*device);
}

std::unique_ptr<AudioCapture>
ScreenRecorder::makeMicrophoneCapture(const AudioInputDevice& device) {
    std::unique_ptr<AudioCapture> capture = m_makeAudioCapture(
        {AudioCaptureSource::Kind::input, device.name, m_soundServer}, kMicCaptureFormat);
    capture->setHandlers(
        m_audioQueue, [this](const SampleBuffer& b) { didOutputMicrophoneAudio(b); },
        [this](const CaptureError& e) { didStopAudio(e); });
    return capture;
}

std::unique_ptr<AudioCapture> ScreenRecorder::makeSystemAudioCapture() {
    std::unique_ptr<AudioCapture> capture = m_makeAudioCapture(
        {AudioCaptureSource::Kind::systemOutput, {}, m_soundServer}, kSystemCaptureFormat);
    capture->setHandlers(
        m_audioQueue, [this](const SampleBuffer& b) { didOutputSystemAudio(b); },
        [this](const CaptureError& e) { didStopAudio(e); });
    return capture;
}

void ScreenRecorder::startCaptures(std::unique_ptr<Stream>& stream, AudioCapture* audioStream,
                                   AudioCapture* micSession) {
    try {
        stream->setHandlers(
            m_queue, [this](const ScreenFrame& frame) { didOutputScreenFrame(frame); },
            [this](const CaptureError& error) { didStopWithError(error); });
        stream->startCapture();
    } catch (...) {
        stream.reset();
        abandonStart();
        throw;
    }
    // The sound starts after the picture: a capture that fails stops the picture again
    // and the start fails as a whole, so a recording never silently lacks a track that
    // was asked for.
    try {
        if (audioStream) {
            audioStream->startCapture();
        }
        if (micSession) {
            try {
                micSession->startCapture();
            } catch (const CaptureError&) {
                throw PlioError(L("Không dùng được micro."));
            }
        }
    } catch (...) {
        if (audioStream) {
            audioStream->stopCapture();
        }
        stream->stopCapture();
        stream.reset();
        abandonStart();
        throw;
    }
}

void ScreenRecorder::abandonStart() {
    std::unique_ptr<MovieWriter> writer;
    std::unique_ptr<CursorSampler> sampler;
    {
        std::lock_guard lock(m_lock);
        writer = std::move(m_writer);
        sampler = std::move(m_sampler);
        m_input.reset();
        m_systemInput.reset();
        m_micInput.reset();
        m_audioKinds.clear();
    }
    if (writer) {
        writer->cancelWriting();
    }
}

PlioRecording ScreenRecorder::stop() {
    if (!isRecording() || !m_stream) {
        throw PlioError(L("Chưa có bản quay nào đang chạy."));
    }
    m_isRecording.store(false, std::memory_order_release);
    // Held until this returns (or throws): the folder is ours until track.json is
    // written and the journal removed.
    const std::optional<JournalLock> journalLock = std::exchange(m_journalLock, std::nullopt);
    if (m_filler) {
        m_filler->cancel();
        m_filler.reset();
    }
    if (m_watch) {
        m_watch->stop();
        m_watch.reset();
    }

    if (m_micSession) {
        m_micSession->stopCapture();
        m_micSession.reset();
    }
    if (m_audioStream) {
        m_audioStream->stopCapture();
        m_audioStream.reset();
    }
    m_stream.reset();
    m_queue.sync([] {});
    m_audioQueue.sync([] {});
    // No more sound is taken: our own may play again.
    m_ownPlaybackHold.reset();

    std::unique_ptr<MovieWriter> writer;
    std::shared_ptr<MovieWriterInput> input;
    std::unique_ptr<CursorSampler> sampler;
    std::optional<std::filesystem::path> folder;
    std::optional<MediaTime> startPTS;
    MediaTime lastPTS;
    Size pixelSize;
    std::vector<std::shared_ptr<MovieWriterInput>> audioInputs;
    std::vector<std::string> audioKinds;
    std::optional<MediaTime> haltTime;
    {
        std::lock_guard lock(m_lock);
        haltTime = m_haltTime;
        for (std::shared_ptr<MovieWriterInput>* audio : {&m_systemInput, &m_micInput}) {
            if (*audio) {
                audioInputs.push_back(std::move(*audio));
            }
            audio->reset();
        }
        audioKinds = std::move(m_audioKinds);
        m_audioKinds.clear();
        writer = std::move(m_writer);
        input = std::move(m_input);
        sampler = std::move(m_sampler);
        folder = std::move(m_folder);
        m_folder.reset();
        startPTS = m_startPTS;
        lastPTS = m_lastPTS;
        pixelSize = m_pixelSize;
        m_lastSample = SampleBuffer();
    }

    const std::vector<CursorSample> samples =
        sampler ? sampler->stop() : std::vector<CursorSample>{};
    sampler.reset();

    if (!writer || !input || !folder || !startPTS) {
        if (folder) {
            std::error_code ignored;
            std::filesystem::remove(RecordingFolder::journal(*folder), ignored);
        }
        // A writer that could not even start (disk full, folder gone) says why; blaming
        // the screen-capture permission would send the user the wrong way.
        std::optional<MediaError> writerError;
        if (writer) {
            if (writer->status() == MovieWriter::Status::failed) {
                writerError = writer->error();
            }
            writer->cancelWriting();
        }
        if (writerError) {
            throw *writerError;
        }
        throw PlioError(
            L("Chưa nhận được khung hình nào. Hãy kiểm tra quyền Quay màn hình của ZinPlio."));
    }

    // A folder deleted while we recorded (the watch said so) has nowhere to put the
    // track: said plainly rather than as the failure to write it.
    auto folderGone = [&] {
        std::error_code error;
        return !std::filesystem::is_directory(*folder, error);
    };
    const MediaTime end = haltTime ? *haltTime : std::max(hostTimeNow(), lastPTS);
    for (const std::shared_ptr<MovieWriterInput>& audio : audioInputs) {
        audio->markAsFinished();
    }
    writer->endSession(end);
    const bool completed = writer->finishWritingAndWait() == MovieWriter::Status::completed;
    const std::optional<MediaError> writerError = writer->error();
    writer.reset();
    auto failure = [&]() -> std::exception_ptr {
        return writerError ? std::make_exception_ptr(*writerError)
                           : std::make_exception_ptr(PlioError(L("Không ghi được video.")));
    };
    double duration = (end - *startPTS).seconds();
    if (!completed) {
        // A writer that failed mid-way (disk full, file too large) leaves the fragments it
        // completed, which play: the recording keeps them, its track cut to match.
        try {
            duration = std::min(
                duration, RecordingRecovery::playableSeconds(RecordingFolder::movie(*folder)));
        } catch (const MediaError&) {
            std::rethrow_exception(failure());
        }
    }

    if (folderGone()) {
        throw PlioError(L("Thư mục của bản quay đã bị xoá nên bản quay đã dừng."));
    }
    Track track;
    track.version = 1;
    track.duration = duration;
    track.width = static_cast<std::int64_t>(pixelSize.width);
    track.height = static_cast<std::int64_t>(pixelSize.height);
    track.samples = samples;
    if (!audioKinds.empty()) {
        track.audio = std::move(audioKinds);
    }
    RecordingRecovery::cutToMovie(std::move(track), duration)
        .write(RecordingFolder::track(*folder));
    std::error_code ignored;
    std::filesystem::remove(RecordingFolder::journal(*folder), ignored);
    // A failure the owner was told of is the reason it stopped; one it was not told of
    // must not pass for a complete recording.
    if (!completed && !haltTime) {
        std::rethrow_exception(failure());
    }
    return PlioRecording::load(*folder);
}

std::optional<MediaTime> ScreenRecorder::originHostTime() const {
    std::lock_guard lock(m_lock);
    return m_startPTS;
}

ScreenRecorder::Statistics ScreenRecorder::statistics() const {
    std::lock_guard lock(m_lock);
    return m_statistics;
}

void ScreenRecorder::didOutputScreenFrame(const ScreenFrame& frame) {
    // A moved pointer may come without a new picture.
    if (frame.cursor) {
        std::lock_guard lock(m_lock);
        if (m_sampler) {
            m_sampler->framePointer(*frame.cursor);
        }
    }
    if (frame.status != FrameStatus::complete || !frame.sampleBuffer.isValid()) {
        return;
    }
    const MediaTime pts = frame.sampleBuffer.presentationTimeStamp();
    std::lock_guard lock(m_lock);
    if (!m_writer || !m_input || m_haltTime) {
        return;
    }
    if (!m_startPTS) {
        // The writer was started by start(); a writer that has failed since cannot start
        // a session, and stop() reports its error.
        if (m_writer->status() != MovieWriter::Status::writing) {
            return;
        }
        m_writer->startSession(pts);
        m_startPTS = pts;
        if (m_sampler) {
            m_sampler->start(pts);
        }
    }
    if (m_writer->status() == MovieWriter::Status::writing && m_input->isReadyForMoreMediaData() &&
        pts > m_lastPTS && m_input->append(frame.sampleBuffer)) {
        m_lastPTS = pts;
        m_lastSample = frame.sampleBuffer;
        ++m_statistics.written;
    } else {
        ++m_statistics.dropped;
    }
}

void ScreenRecorder::fill() {
    std::lock_guard lock(m_lock);
    if (!m_writer || !m_input || !m_startPTS || !m_lastSample.isValid() || m_haltTime ||
        m_writer->status() != MovieWriter::Status::writing) {
        return;
    }
    if ((hostTimeNow() - m_lastPTS).seconds() < kFillAfterSeconds) {
        return;
    }
    const MediaTime pts = m_lastPTS + frameStep;
    const SampleTimingInfo timing{frameStep, pts, MediaTime::invalid()};
    const std::optional<SampleBuffer> copy = m_lastSample.copyWithNewTiming({&timing, 1});
    if (copy && m_input->isReadyForMoreMediaData() && m_input->append(*copy)) {
        m_lastPTS = pts;
        ++m_statistics.repeated;
    }
}

bool ScreenRecorder::requestMicrophoneAccess(const std::string& soundServer) {
    // The permission alert this answer leads to would send the user to settings that do
    // not exist here, so only a real refusal says no.
    std::optional<AudioInputDevice> device;
    try {
        device = defaultAudioInputDevice(kMicrophoneQueryTimeout, soundServer);
    } catch (const CaptureError&) {
        return true;
    }
    return !device || audioInputAccess(device->name, kMicrophoneQueryTimeout, soundServer) !=
                          AudioInputAccess::refused;
}

void ScreenRecorder::didOutputSystemAudio(const SampleBuffer& buffer) {
    appendAudio(buffer, false);
}

void ScreenRecorder::didOutputMicrophoneAudio(const SampleBuffer& buffer) {
    const MediaTime now = hostTimeNow();
    if (!m_micOffset) {
        // The sound server stamps on the host clock; a source whose clock disagrees by
        // more than the tolerance is moved once, so that the end of its first buffer
        // falls on the moment that buffer arrived.
        const MediaTime diff = now - (buffer.presentationTimeStamp() + buffer.duration());
        m_micOffset =
            std::abs(diff.seconds()) > kMicClockToleranceSeconds ? diff : MediaTime::zero();
    }
    if (*m_micOffset == MediaTime::zero()) {
        appendAudio(buffer, true);
        return;
    }
    const SampleTimingInfo timing{buffer.duration(), buffer.presentationTimeStamp() + *m_micOffset,
                                  MediaTime::invalid()};
    if (const std::optional<SampleBuffer> copy = buffer.copyWithNewTiming({&timing, 1})) {
        appendAudio(*copy, true);
    }
}

void ScreenRecorder::appendAudio(const SampleBuffer& buffer, bool mic) {
    if (!buffer.isValid() || !buffer.dataIsReady()) {
        return;
    }
    std::lock_guard lock(m_lock);
    if (!m_writer || m_writer->status() != MovieWriter::Status::writing || !m_startPTS ||
        m_haltTime) {
        return;
    }
    const std::shared_ptr<MovieWriterInput>& input = mic ? m_micInput : m_systemInput;
    if (!input || !input->isReadyForMoreMediaData()) {
        return;
    }
    // Sound from before the first picture is left out whole, also a buffer that starts
    // just before time zero: the movie starts with its picture.
    if (buffer.presentationTimeStamp() >= *m_startPTS) {
        input->append(buffer);
    }
}

void ScreenRecorder::halt(const std::string& message) {
    {
        std::lock_guard lock(m_lock);
        if (m_haltTime || !m_writer) {
            return;
        }
        m_haltTime = std::max(hostTimeNow(), m_lastPTS);
    }
    if (m_onError) {
        m_onError(std::make_exception_ptr(PlioError(message)));
    }
}

void ScreenRecorder::didStopAudio(const CaptureError& error) {
    if (m_onError) {
        m_onError(std::make_exception_ptr(error));
    }
}

void ScreenRecorder::didStopWithError(const CaptureError& error) {
    if (m_onError) {
        m_onError(std::make_exception_ptr(error));
    }
}

} // namespace zin
