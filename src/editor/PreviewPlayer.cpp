#include "editor/PreviewPlayer.h"

#include "editor/PreviewAudio.h"
#include "media/AssetReader.h"
#include "media/MediaAsset.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace zin {

namespace {

using Clock = std::chrono::steady_clock;

// While playing, frames are drawn at most this often: the preview is smaller than the
// export and the eye does not need the export's 60 a second.
constexpr auto kPlayingFrameInterval = std::chrono::milliseconds(33);

// The pictures of a movie's first video track in presentation order, with the frame
// shown at a time. Nearby later times decode forward; a time before the current picture,
// or more than kForwardReadLimit past the next one, opens the reader at that time (it
// starts from the key frame before it instead of the movie's first picture).
class PreviewVideoSource {
public:
    // The recorded picture shown at `seconds` after the first picture: the latest one
    // not later than that. Throws MediaError when the movie cannot be read and
    // std::runtime_error when it has no picture.
    const SampleBuffer& frameAt(const std::filesystem::path& url, double seconds) {
        if (url != m_url || !m_current) {
            open(url, std::nullopt);
        }
        const bool behind = offset(*m_current) > seconds + kSlack;
        const bool farAhead = m_next && offset(*m_next) + kForwardReadLimit < seconds;
        if (behind || farAhead) {
            open(url, seconds);
        }
        while (m_next && offset(*m_next) <= seconds + kSlack) {
            m_current = std::move(m_next);
            m_next = m_output->copyNextSampleBuffer();
        }
        return *m_current;
    }

private:
    // Seconds a picture may lie past the asked time and still count as shown then (the
    // clock's times are doubles, the movie's exact fractions).
    static constexpr double kSlack = 0.0005;
    // Decoding forward up to this far is cheaper than starting again at a key frame,
    // which lie up to 2 s apart in recordings.
    static constexpr double kForwardReadLimit = 2.0;

    double offset(const SampleBuffer& buffer) const {
        return (buffer.presentationTimeStamp() - m_start).seconds();
    }

    // From the first picture, or from the picture shown at `seconds` (after the first
    // picture, whose time stays known from the first opening).
    void open(const std::filesystem::path& url, std::optional<double> seconds) {
        const bool fromStart = !seconds || url != m_url;
        m_url.clear();
        m_current.reset();
        m_next.reset();
        m_output.reset();
        m_reader.reset();
        MediaAsset asset(url);
        const std::vector<AssetTrack> tracks = asset.loadTracks(MediaType::video);
        if (tracks.empty()) {
            throw std::runtime_error(url.string() + ": no video track");
        }
        auto reader = std::make_unique<AssetReader>(asset);
        if (!fromStart) {
            const MediaTime at = m_start + MediaTime::fromSeconds(*seconds, 90000);
            if (at.isValid() && at > MediaTime::zero()) {
                reader->setTimeRange(MediaTimeRange{.start = at});
            }
        }
        auto output = std::make_shared<AssetReaderTrackOutput>(tracks.front());
        reader->add(output);
        if (!reader->startReading()) {
            throw MediaError(reader->error() ? reader->error()->what() : url.string());
        }
        std::optional<SampleBuffer> first = output->copyNextSampleBuffer();
        if (!first || !first->imageBuffer()) {
            throw std::runtime_error(url.string() + ": no picture");
        }
        m_reader = std::move(reader);
        m_output = std::move(output);
        if (fromStart) {
            m_start = first->presentationTimeStamp();
        }
        m_current = std::move(first);
        m_next = m_output->copyNextSampleBuffer();
        m_url = url;
    }

    std::filesystem::path m_url;
    std::unique_ptr<AssetReader> m_reader;
    std::shared_ptr<AssetReaderTrackOutput> m_output;
    MediaTime m_start = MediaTime::zero();
    std::optional<SampleBuffer> m_current;
    std::optional<SampleBuffer> m_next;
};

// A rendered pixel buffer as a QImage without copying: the image keeps the buffer (and
// so its pool slot) until the last copy of the image is gone.
QImage imageOf(std::shared_ptr<PixelBuffer> buffer) {
    auto* holder = new std::shared_ptr<PixelBuffer>(std::move(buffer));
    const PixelBuffer& pixels = **holder;
    return QImage(
        pixels.baseAddress(), pixels.width(), pixels.height(), pixels.bytesPerRow(),
        QImage::Format_ARGB32_Premultiplied,
        [](void* info) { delete static_cast<std::shared_ptr<PixelBuffer>*>(info); }, holder);
}

} // namespace

// The decoding and drawing thread. The main thread describes what it wants (item,
// clock, a frame request) under the mutex; the thread draws and hands each frame back
// through a queued call tagged with the generation of the request it answers.
struct PreviewPlayer::Engine {
    struct Request {
        std::shared_ptr<const PreviewItem> item;
        std::uint64_t generation = 0;
        bool playing = false;
        double anchorSeconds = 0;
        Clock::time_point anchorWall{};
        bool frameWanted = false;
    };

    explicit Engine(PreviewPlayer* owner)
        : m_owner(owner)
        , m_thread([this] { run(); }) {}

    ~Engine() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void update(Request request) {
        {
            std::lock_guard lock(m_mutex);
            m_request = std::move(request);
        }
        m_changed.notify_all();
    }

private:
    void run() {
        PreviewVideoSource source;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] {
                return m_stop || m_request.frameWanted || (m_request.playing && m_request.item);
            });
            if (m_stop) {
                return;
            }
            Request request = m_request;
            m_request.frameWanted = false;
            lock.unlock();

            const Clock::time_point drawnAt = Clock::now();
            double seconds = request.anchorSeconds;
            if (request.playing) {
                seconds += std::chrono::duration<double>(drawnAt - request.anchorWall).count();
            }
            bool ended = false;
            QImage image;
            if (request.item && request.item->composition) {
                const double duration = std::max(0.0, request.item->duration);
                if (request.playing && seconds >= duration) {
                    ended = true;
                }
                seconds = std::clamp(seconds, 0.0, duration);
                try {
                    const SampleBuffer& frame = source.frameAt(request.item->videoURL, seconds);
                    image =
                        imageOf(request.item->composition->frame(seconds, *frame.imageBuffer()));
                } catch (const std::exception&) {
                    // A movie that cannot be played leaves the preview blank; playing stops.
                    ended = request.playing;
                }
            }
            QMetaObject::invokeMethod(
                m_owner,
                [owner = m_owner, generation = request.generation, image = std::move(image),
                 seconds, ended] { owner->deliver(generation, image, seconds, ended); },
                Qt::QueuedConnection);

            lock.lock();
            if (request.playing && !ended) {
                // Pace the playing frames, waking early for a new request.
                const std::uint64_t generation = request.generation;
                m_changed.wait_until(lock, drawnAt + kPlayingFrameInterval, [&] {
                    return m_stop || m_request.frameWanted || m_request.generation != generation;
                });
            } else if (ended && m_request.generation == request.generation) {
                // Stay quiet until the main thread has taken the end in.
                m_request.playing = false;
            }
        }
    }

    PreviewPlayer* const m_owner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Request m_request;
    bool m_stop = false;
    std::thread m_thread; // last: started once everything above exists
};

PreviewPlayer::PreviewPlayer(QObject* parent)
    : QObject(parent)
    , m_audio(std::make_unique<PreviewAudio>())
    , m_engine(std::make_unique<Engine>(this)) {
    m_sinceAnchor.start();
}

PreviewPlayer::~PreviewPlayer() {
    m_engine.reset(); // no frame is queued to this object from now on
    m_audio.reset();
}

double PreviewPlayer::currentTime() const {
    if (!m_item) {
        return 0;
    }
    double seconds = m_anchorSeconds;
    if (m_rate != 0) {
        seconds += static_cast<double>(m_sinceAnchor.nsecsElapsed()) / 1e9 * m_rate;
    }
    return std::clamp(seconds, 0.0, std::max(0.0, m_item->duration));
}

void PreviewPlayer::replaceCurrentItem(std::shared_ptr<const PreviewItem> item, double seconds) {
    m_item = std::move(item);
    m_anchorSeconds = 0;
    if (m_item && std::isfinite(seconds)) {
        m_anchorSeconds = std::clamp(seconds, 0.0, std::max(0.0, m_item->duration));
    }
    m_sinceAnchor.restart();
    if (!m_item) {
        m_frame = QImage();
        m_frameTime = 0;
        if (m_rate != 0) {
            m_rate = 0;
            emit rateChanged(m_rate);
        }
    }
    publish();
    restartAudio();
    emit currentItemChanged();
}

void PreviewPlayer::play() {
    if (!m_item || m_rate != 0) {
        return;
    }
    if (currentTime() >= m_item->duration) {
        m_anchorSeconds = 0;
    }
    m_sinceAnchor.restart();
    m_rate = 1;
    publish();
    restartAudio();
    emit rateChanged(m_rate);
}

void PreviewPlayer::pause() {
    if (m_rate == 0) {
        return;
    }
    m_anchorSeconds = currentTime();
    m_rate = 0;
    m_sinceAnchor.restart();
    publish();
    restartAudio();
    emit rateChanged(m_rate);
}

void PreviewPlayer::seek(double seconds) {
    if (!m_item) {
        return;
    }
    m_anchorSeconds = std::clamp(seconds, 0.0, std::max(0.0, m_item->duration));
    m_sinceAnchor.restart();
    publish();
    restartAudio();
}

void PreviewPlayer::publish() {
    ++m_generation;
    m_engine->update(Engine::Request{
        .item = m_item,
        .generation = m_generation,
        .playing = m_rate != 0,
        .anchorSeconds = m_anchorSeconds,
        // The wall time that matches the main thread's clock anchor.
        .anchorWall = Clock::now() - std::chrono::nanoseconds(m_sinceAnchor.nsecsElapsed()),
        .frameWanted = true,
    });
}

void PreviewPlayer::deliver(std::uint64_t generation, QImage image, double seconds, bool ended) {
    if (generation != m_generation) {
        return; // drawn for a state that has changed since
    }
    if (!image.isNull()) {
        m_frame = std::move(image);
        m_frameTime = seconds;
        emit frameChanged(m_frame, m_frameTime);
    }
    if (ended && m_rate != 0) {
        m_anchorSeconds = seconds;
        m_rate = 0;
        m_sinceAnchor.restart();
        ++m_generation; // the paused state needs no new frame: this one is it
        m_engine->update(Engine::Request{.item = m_item,
                                         .generation = m_generation,
                                         .playing = false,
                                         .anchorSeconds = m_anchorSeconds,
                                         .anchorWall = Clock::now(),
                                         .frameWanted = false});
        restartAudio();
        emit rateChanged(m_rate);
    }
}

void PreviewPlayer::restartAudio() {
    if (m_rate != 0 && m_item) {
        m_audio->start(*m_item, currentTime());
    } else {
        m_audio->stop();
    }
}

} // namespace zin
