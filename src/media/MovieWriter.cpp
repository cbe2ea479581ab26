// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MovieWriter.h"

#include "base/DispatchQueue.h"
#include "media/MovieMuxer.h"
#include "media/TrackEncoder.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zin {

namespace {

// Queue lengths, in sample buffers. Real-time video: about 200 ms at 30 fps of slack
// for the encoder's hiccups before the recorder starts dropping frames; the capture
// side holds at most six frames in flight anyway. Offline video: one picture, since
// every picture queued is 8 MB at 1080x1920 and x264 takes each in far more slowly than
// the next one renders, so the queue is full whenever the encoder looks. Audio buffers
// are small; a live source delivers one every 10-20 ms.
constexpr std::size_t kRealTimeVideoQueue = 6;
constexpr std::size_t kOfflineVideoQueue = 1;
constexpr std::size_t kRealTimeAudioQueue = 64;
constexpr std::size_t kOfflineAudioQueue = 8;

// How far an offline input may run ahead of the writer's other inputs, in seconds of
// media. The muxer interleaves by time only within its own window (FFmpeg's is 10 s)
// and writes what is further ahead as it comes, so an audio track fed as fast as it
// decodes would sit in the file far before the pictures it goes with.
constexpr double kInterleaveSeconds = 1.0;

// A real-time input's encoding runs as batch work (SCHED_BATCH): its share of the cores
// is that of any other program, but its threads' wake-ups never preempt the recorder's
// capture and cursor timers or the display server they wait on; those run first. The
// encoder has a queue of slack and catches up a few frames later. (Running it nicer
// instead, at nice 5, starved it whenever other programs kept the cores busy: with one
// busy process per core a 20 s recording kept 453 of 600 frames, against 597 now.)
// Linux keeps the policy per thread and threads started afterwards inherit it; moving
// to it needs no privilege. A failure costs only timing.
void runThreadAsBatchWork() {
    const sched_param param{};
    sched_setscheduler(gettid(), SCHED_BATCH, &param);
}

// x264 starts its worker threads while the encoder opens, so a real-time encoder opens
// on a short-lived thread of batch work: its workers inherit that, and the thread that
// starts writing keeps its own policy.
void openForRealTime(TrackEncoder& encoder, AVFormatContext* format) {
    std::exception_ptr error;
    std::thread([&] {
        runThreadAsBatchWork();
        try {
            encoder.open(format);
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace

// State shared by a writer and its inputs' encoder threads.
class MovieWriterCore {
public:
    MovieWriter::Status status() const {
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    bool isWriting() const { return status() == MovieWriter::Status::writing; }
    bool sessionStarted() const {
        std::lock_guard lock(m_mutex);
        return m_session.start.isValid();
    }
    SessionTimes session() const {
        std::lock_guard lock(m_mutex);
        return m_session;
    }
    std::optional<MediaError> error() const {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

    void setStatus(MovieWriter::Status status) {
        std::lock_guard lock(m_mutex);
        m_status = status;
    }
    // Moves writing (or not-yet-writing) to `status`; false when it was already past.
    bool leaveWriting(MovieWriter::Status status) {
        std::lock_guard lock(m_mutex);
        if (m_status != MovieWriter::Status::writing && m_status != MovieWriter::Status::unknown) {
            return false;
        }
        m_status = status;
        return true;
    }
    void setSessionStart(MediaTime time) {
        std::lock_guard lock(m_mutex);
        m_session.start = time;
    }
    void setSessionEnd(MediaTime time) {
        std::lock_guard lock(m_mutex);
        m_session.end = time;
    }

    // The first failure wins; every input stops taking data and its thread ends.
    // `starting`: the writer failed to start, before it was ever writing.
    void fail(const MediaError& error, bool starting = false) {
        {
            std::lock_guard lock(m_mutex);
            if (m_status != MovieWriter::Status::writing && !starting) {
                return;
            }
            m_status = MovieWriter::Status::failed;
            m_error = error;
        }
        for (const auto& weak : m_inputs) {
            if (auto input = weak.lock()) {
                input->requestStop(false);
            }
        }
    }

    // Whether `input` (offline) has appended media reaching more than
    // kInterleaveSeconds past that of another offline input still open. An input that
    // has appended nothing stands at the session start.
    bool isAheadOfOthers(const MovieWriterInput& input) const {
        const double reach = input.m_reach.load();
        if (std::isnan(reach)) {
            return false;
        }
        const MediaTime start = session().start;
        for (const auto& weak : m_inputs) {
            const std::shared_ptr<MovieWriterInput> other = weak.lock();
            if (!other || other.get() == &input || other->m_closed.load() ||
                other->expectsMediaDataInRealTime()) {
                continue;
            }
            double behind = other->m_reach.load();
            if (std::isnan(behind)) {
                behind = start.isValid() ? start.seconds() : 0;
            }
            if (reach > behind + kInterleaveSeconds) {
                return true;
            }
        }
        return false;
    }

    // An input moved on or closed: the others may be ready again.
    void inputMoved(const MovieWriterInput& input) const {
        for (const auto& weak : m_inputs) {
            const std::shared_ptr<MovieWriterInput> other = weak.lock();
            if (other && other.get() != &input) {
                other->scheduleRequest();
            }
        }
    }

    std::unique_ptr<MovieMuxer> muxer;
    // Set before any encoder thread starts; read-only afterwards.
    std::vector<std::weak_ptr<MovieWriterInput>> m_inputs;

private:
    mutable std::mutex m_mutex;
    MovieWriter::Status m_status = MovieWriter::Status::unknown;
    std::optional<MediaError> m_error;
    SessionTimes m_session;
};

std::shared_ptr<MovieWriterInput> MovieWriterInput::video(VideoOutputSettings settings) {
    return std::make_shared<MovieWriterInput>(Key{}, MediaType::video, std::move(settings),
                                              AudioOutputSettings{});
}

std::shared_ptr<MovieWriterInput> MovieWriterInput::audio(AudioOutputSettings settings) {
    return std::make_shared<MovieWriterInput>(Key{}, MediaType::audio, VideoOutputSettings{},
                                              settings);
}

MovieWriterInput::MovieWriterInput(Key, MediaType type, VideoOutputSettings video,
                                   AudioOutputSettings audio)
    : m_type(type)
    , m_videoSettings(std::move(video))
    , m_audioSettings(audio) {}

MovieWriterInput::~MovieWriterInput() {
    stopThread(false);
}

void MovieWriterInput::setExpectsMediaDataInRealTime(bool realTime) {
    std::lock_guard lock(m_mutex);
    if (!m_attached) {
        m_realTime = realTime;
    }
}

bool MovieWriterInput::expectsMediaDataInRealTime() const {
    std::lock_guard lock(m_mutex);
    return m_realTime;
}

std::size_t MovieWriterInput::capacity() const {
    if (m_type == MediaType::video) {
        return m_realTime ? kRealTimeVideoQueue : kOfflineVideoQueue;
    }
    return m_realTime ? kRealTimeAudioQueue : kOfflineAudioQueue;
}

bool MovieWriterInput::isReadyForMoreMediaData() const {
    std::shared_ptr<MovieWriterCore> core;
    bool realTime = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_attached || m_finished || m_stopCancel || m_stopFinish ||
            m_queue.size() >= capacity()) {
            return false;
        }
        core = m_core;
        realTime = m_realTime;
    }
    return core->isWriting() && core->sessionStarted() &&
           (realTime || !core->isAheadOfOthers(*this));
}

bool MovieWriterInput::append(const SampleBuffer& buffer) {
    if (!buffer.isValid() || !buffer.presentationTimeStamp().isValid()) {
        return false;
    }
    if (m_type == MediaType::video) {
        const auto& image = buffer.imageBuffer();
        if (!image || image->width() != m_videoSettings.width ||
            image->height() != m_videoSettings.height) {
            return false;
        }
    } else if (!buffer.audioBuffer()) {
        return false;
    }

    std::unique_lock lock(m_mutex);
    if (!m_attached || m_finished) {
        return false;
    }
    const std::shared_ptr<MovieWriterCore> core = m_core;
    auto acceptable = [&] { return !m_stopCancel && !m_stopFinish && core->isWriting(); };
    if (!acceptable() || !core->sessionStarted()) {
        return false;
    }
    if (m_type == MediaType::video && m_lastVideoTime.isValid() &&
        buffer.presentationTimeStamp() <= m_lastVideoTime) {
        return false;
    }
    if (m_queue.size() >= capacity()) {
        if (m_realTime) {
            return false; // the caller's thread must never wait
        }
        m_space.wait(lock, [&] { return m_queue.size() < capacity() || !acceptable(); });
        if (!acceptable() || m_finished) {
            return false;
        }
    }
    if (m_type == MediaType::video) {
        m_lastVideoTime = buffer.presentationTimeStamp();
    }
    const MediaTime duration = buffer.duration();
    const MediaTime reach = duration.isValid() && m_type == MediaType::audio
                                ? buffer.presentationTimeStamp() + duration
                                : buffer.presentationTimeStamp();
    if (const double before = m_reach.load(); std::isnan(before) || reach.seconds() > before) {
        m_reach.store(reach.seconds()); // appends are serialised by m_mutex
    }
    m_queue.push_back(buffer);
    const bool realTime = m_realTime;
    lock.unlock();
    m_work.notify_one();
    if (!realTime) {
        core->inputMoved(*this);
    }
    return true;
}

void MovieWriterInput::requestMediaDataWhenReady(DispatchQueue& queue,
                                                 std::function<void()> block) {
    {
        std::lock_guard lock(m_mutex);
        m_requestQueue = &queue;
        m_requestBlock = std::make_shared<std::function<void()>>(std::move(block));
    }
    scheduleRequest();
}

void MovieWriterInput::scheduleRequest() {
    if (!isReadyForMoreMediaData()) {
        return;
    }
    DispatchQueue* queue = nullptr;
    std::shared_ptr<std::function<void()>> block;
    {
        std::lock_guard lock(m_mutex);
        if (!m_requestBlock || !*m_requestBlock || m_requestPosted) {
            return;
        }
        m_requestPosted = true;
        queue = m_requestQueue;
        block = m_requestBlock;
    }
    std::weak_ptr<MovieWriterInput> weakSelf = weak_from_this();
    queue->async([weakSelf, block] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        {
            std::lock_guard lock(self->m_mutex);
            self->m_requestPosted = false;
        }
        if (!self->isReadyForMoreMediaData()) {
            return; // finished, stopped, or full: the encoder thread asks again when not full
        }
        (*block)();
        self->scheduleRequest();
    });
}

void MovieWriterInput::markAsFinished() {
    std::shared_ptr<MovieWriterCore> core;
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        if (m_attached) {
            core = m_core; // its list of inputs is complete
        }
    }
    m_closed.store(true);
    m_space.notify_all();
    if (core) {
        core->inputMoved(*this);
    }
}

void MovieWriterInput::attach(std::shared_ptr<MovieWriterCore> core,
                              std::unique_ptr<TrackEncoder> encoder) {
    std::lock_guard lock(m_mutex);
    m_core = std::move(core);
    m_encoder = std::move(encoder);
    m_attached = true;
}

void MovieWriterInput::startThread() {
    m_thread = std::thread([this] { run(); });
}

void MovieWriterInput::requestStop(bool finish) {
    {
        std::lock_guard lock(m_mutex);
        if (finish) {
            m_stopFinish = true;
            m_finished = true;
        } else {
            m_stopCancel = true;
        }
    }
    m_closed.store(true);
    m_work.notify_all();
    m_space.notify_all();
}

void MovieWriterInput::stopThread(bool finish) {
    requestStop(finish);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

void MovieWriterInput::run() {
    if (expectsMediaDataInRealTime()) {
        runThreadAsBatchWork();
    }
    for (;;) {
        SampleBuffer buffer;
        bool flush = false;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_stopCancel || m_stopFinish || !m_queue.empty(); });
            if (m_stopCancel) {
                m_queue.clear();
                break;
            }
            if (m_queue.empty()) {
                flush = true; // finishing, and everything queued is encoded
            } else {
                buffer = std::move(m_queue.front());
                m_queue.pop_front();
            }
        }
        if (!m_core->isWriting()) {
            if (flush) {
                break;
            }
            continue; // failed or cancelled meanwhile: m_stopCancel follows
        }
        try {
            if (flush) {
                m_encoder->finish(m_core->session(), *m_core->muxer);
                break;
            }
            m_space.notify_all();
            scheduleRequest();
            m_encoder->encode(std::move(buffer), m_core->session(), *m_core->muxer);
        } catch (const MediaError& error) {
            m_core->fail(error);
        } catch (const std::exception& error) {
            m_core->fail(MediaError(m_core->muxer->url().string() + ": " + error.what()));
        }
    }
    m_space.notify_all();
}

PixelBufferAdaptor::PixelBufferAdaptor(std::shared_ptr<MovieWriterInput> input, int width,
                                       int height)
    : m_input(std::move(input))
    , m_pool(width, height) {}

bool PixelBufferAdaptor::append(std::shared_ptr<PixelBuffer> pixelBuffer,
                                MediaTime presentationTime) {
    if (!pixelBuffer) {
        return false;
    }
    return m_input->append(SampleBuffer::withImage(std::move(pixelBuffer), presentationTime));
}

MovieWriter::MovieWriter(std::filesystem::path outputURL, MovieFileType fileType)
    : m_url(std::move(outputURL))
    , m_fileType(fileType)
    , m_core(std::make_shared<MovieWriterCore>()) {
    quietFFmpegLogs();
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(m_url, error))) {
        throw MediaError(m_url.string() + ": a file already exists there");
    }
    const std::filesystem::path folder =
        m_url.has_parent_path() ? m_url.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder, error)) {
        throw MediaError(m_url.string() + ": the folder does not exist");
    }
    // The name is taken now, exclusively: two writers given the same name (two
    // recordings started in the same second) can never both write one file.
    const int fd = ::open(m_url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        if (code == EEXIST) {
            throw MediaError(m_url.string() + ": a file already exists there");
        }
        throw MediaError(m_url.string() + ": " + std::strerror(code), m_url, AVERROR(code), true);
    }
    ::close(fd);
}

MovieWriter::~MovieWriter() {
    bool finish = false;
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        finish = m_started && !m_finishing && m_core->isWriting();
        started = m_started;
    }
    if (!started) {
        // Only the empty file the constructor reserved is there.
        std::error_code ignored;
        std::filesystem::remove(m_url, ignored);
    }
    if (finish) {
        finishWriting(nullptr);
    }
    if (m_finisher.joinable()) {
        if (m_finisher.get_id() == std::this_thread::get_id()) {
            m_finisher.detach(); // dropped from its own completion; it ends right after
        } else {
            m_finisher.join();
        }
    }
    for (const auto& input : m_inputs) {
        input->stopThread(false);
    }
}

void MovieWriter::setShouldOptimizeForNetworkUse(bool optimize) {
    std::lock_guard lock(m_mutex);
    m_optimizeForNetworkUse = optimize;
}

bool MovieWriter::shouldOptimizeForNetworkUse() const {
    std::lock_guard lock(m_mutex);
    return m_optimizeForNetworkUse;
}

bool MovieWriter::canAdd(const MovieWriterInput& input) const {
    std::lock_guard lock(m_mutex);
    std::lock_guard inputLock(input.m_mutex);
    return !m_started && !input.m_attached && !input.m_core;
}

void MovieWriter::add(std::shared_ptr<MovieWriterInput> input) {
    if (!input || !canAdd(*input)) {
        throw std::logic_error("MovieWriter::add: the input cannot be added now");
    }
    std::lock_guard lock(m_mutex);
    {
        // Claims the input so no other writer takes it.
        std::lock_guard inputLock(input->m_mutex);
        input->m_core = m_core;
    }
    m_inputs.push_back(std::move(input));
}

bool MovieWriter::startWriting() {
    std::lock_guard lock(m_mutex);
    if (m_started) {
        return false;
    }
    m_started = true;
    bool realTime = false;
    double fragmentSeconds = kRealTimeKeyFrameSeconds;
    for (const auto& input : m_inputs) {
        if (input->expectsMediaDataInRealTime()) {
            realTime = true;
            const double keySeconds = input->videoSettings().maxKeyFrameIntervalDuration;
            if (input->mediaType() == MediaType::video && keySeconds > 0) {
                fragmentSeconds = std::min(fragmentSeconds, keySeconds);
            }
        }
    }
    const MovieLayout layout = realTime                  ? MovieLayout::fragmented
                               : m_optimizeForNetworkUse ? MovieLayout::fastStart
                                                         : MovieLayout::standard;
    try {
        if (m_inputs.empty()) {
            throw MediaError(m_url.string() + ": a movie needs at least one track");
        }
        m_core->muxer = std::make_unique<MovieMuxer>(
            m_url, m_fileType == MovieFileType::quickTimeMovie, layout, fragmentSeconds);
        std::vector<std::unique_ptr<TrackEncoder>> encoders;
        for (const auto& input : m_inputs) {
            const bool inputRealTime = input->expectsMediaDataInRealTime();
            auto encoder = input->mediaType() == MediaType::video
                               ? makeVideoTrackEncoder(input->videoSettings(), inputRealTime)
                               : makeAudioTrackEncoder(input->audioSettings(), inputRealTime);
            if (inputRealTime) {
                openForRealTime(*encoder, m_core->muxer->context());
            } else {
                encoder->open(m_core->muxer->context());
            }
            encoders.push_back(std::move(encoder));
        }
        m_core->muxer->open();
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            m_core->m_inputs.push_back(m_inputs[i]);
            m_inputs[i]->attach(m_core, std::move(encoders[i]));
        }
    } catch (const MediaError& error) {
        m_core->fail(error, true);
        if (m_core->muxer) {
            m_core->muxer->close();
        }
        // The file is this writer's since the constructor reserved it.
        std::error_code ignored;
        std::filesystem::remove(m_url, ignored);
        return false;
    }
    m_core->setStatus(Status::writing);
    for (const auto& input : m_inputs) {
        input->startThread();
    }
    return true;
}

void MovieWriter::startSession(MediaTime sourceTime) {
    m_core->setSessionStart(sourceTime);
    std::vector<std::shared_ptr<MovieWriterInput>> inputs;
    {
        std::lock_guard lock(m_mutex);
        inputs = m_inputs;
    }
    for (const auto& input : inputs) {
        input->scheduleRequest();
    }
}

void MovieWriter::endSession(MediaTime sourceTime) {
    m_core->setSessionEnd(sourceTime);
}

void MovieWriter::finishWriting(std::function<void()> completion) {
    {
        std::lock_guard lock(m_mutex);
        if (m_started && !m_finishing && m_core->isWriting()) {
            m_finishing = true;
            m_finisher =
                std::thread([core = m_core, inputs = m_inputs, completion = std::move(completion)] {
                    // Every input drains its queue and flushes its encoder at once, in
                    // parallel; the trailer follows when all are through.
                    for (const auto& input : inputs) {
                        input->requestStop(true);
                    }
                    for (const auto& input : inputs) {
                        input->stopThread(true);
                    }
                    if (core->isWriting()) {
                        try {
                            core->muxer->finish();
                            core->setStatus(Status::completed);
                        } catch (const MediaError& error) {
                            core->fail(error);
                        }
                    } else {
                        core->muxer->close();
                    }
                    if (completion) {
                        completion();
                    }
                });
            return;
        }
    }
    if (completion) {
        completion();
    }
}

MovieWriter::Status MovieWriter::finishWritingAndWait() {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    finishWriting([&] {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    return status();
}

void MovieWriter::cancelWriting() {
    std::lock_guard lock(m_mutex);
    if (m_finishing || !m_core->leaveWriting(Status::cancelled)) {
        return;
    }
    for (const auto& input : m_inputs) {
        input->stopThread(false);
    }
    if (m_core->muxer) {
        m_core->muxer->close();
    }
    if (m_started) {
        std::error_code ignored;
        std::filesystem::remove(m_url, ignored);
    }
}

MovieWriter::Status MovieWriter::status() const {
    return m_core->status();
}

std::optional<MediaError> MovieWriter::error() const {
    return m_core->error();
}

} // namespace zin
