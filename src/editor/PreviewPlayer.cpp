// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PreviewPlayer.h"

#include "editor/PreviewAudio.h"
#include "editor/PreviewVideoSource.h"
#include "media/AssetReader.h"
#include "media/MediaAsset.h"
#include "render/FramePlan.h"
#include "render/LastFrame.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrameRate = PlioExport::exportFPS;
constexpr double kFrameSeconds = 1.0 / kFrameRate;
// How many drawn frames the thread keeps ahead of the clock while playing: enough to
// ride out a slow picture (a key frame, a busy moment), few enough to follow a seek or
// a settings change at once.
constexpr std::size_t kFramesAhead = 6;
// A frame is shown this much before its time rather than a timer tick late.
constexpr double kEarly = 0.002;
// Where the sound heard and the clock disagree by more than this, the one behind jumps
// to the other; below it, the clock is pulled towards the sound by at most kPull a look,
// so that the pictures' pace stays even.
constexpr double kAudioJump = 0.08;
constexpr double kPull = 0.001;

// Output time index of the first frame at or after `seconds`.
std::int64_t firstIndexFrom(double seconds) {
    return static_cast<std::int64_t>(std::ceil(seconds * kFrameRate - 1e-6));
}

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
// clock, whether a still frame is wanted) under the mutex; the thread draws into a
// short queue of frames tagged with the generation of the state they were drawn for,
// and the main thread takes them from there when they are due.
struct PreviewPlayer::Engine {
    struct Request {
        std::shared_ptr<const PreviewItem> item;
        std::uint64_t generation = 0;
        bool playing = false;
        double anchorSeconds = 0; // the clock showed this at anchorWall
        Clock::time_point anchorWall{};
        bool frameWanted = false;
    };
    struct Frame {
        std::uint64_t generation = 0;
        std::int64_t index = -1; // output time index while playing; -1 for a still
        double seconds = 0;
        QImage image{}; // null: nothing could be drawn
        bool ended = false;
        // While playing: the clock had passed the next output time when it was drawn.
        bool drawnLate = false;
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

    // A new state: frames drawn for earlier ones are dropped.
    void update(Request request) {
        {
            std::lock_guard lock(m_mutex);
            m_latestGeneration.store(request.generation, std::memory_order_relaxed);
            m_request = std::move(request);
            std::erase_if(m_ready, [&](const Frame& frame) {
                return frame.generation != m_request.generation;
            });
        }
        m_changed.notify_all();
    }

    void setDrawDelay(std::chrono::milliseconds delay) {
        m_drawDelayMs.store(static_cast<int>(delay.count()), std::memory_order_relaxed);
    }

    // The clock moved (towards the sound) without a new state.
    void setClock(double anchorSeconds, Clock::time_point anchorWall) {
        std::lock_guard lock(m_mutex);
        m_request.anchorSeconds = anchorSeconds;
        m_request.anchorWall = anchorWall;
    }

    // Pops the frames of `generation` from the queue's front while `due` holds for
    // them (frames of other generations are dropped on the way).
    template <typename Due>
    std::vector<Frame> take(std::uint64_t generation, Due&& due) {
        std::vector<Frame> taken;
        bool popped = false;
        {
            std::lock_guard lock(m_mutex);
            while (!m_ready.empty() &&
                   (m_ready.front().generation != generation || due(m_ready.front()))) {
                if (m_ready.front().generation == generation) {
                    taken.push_back(std::move(m_ready.front()));
                }
                m_ready.pop_front();
                popped = true;
            }
        }
        if (popped) {
            m_changed.notify_all();
        }
        return taken;
    }

    // The time of the next drawn frame of `generation`, if one is waiting.
    std::optional<double> nextFrameSeconds(std::uint64_t generation) {
        std::lock_guard lock(m_mutex);
        if (!m_ready.empty() && m_ready.front().generation == generation) {
            return m_ready.front().seconds;
        }
        return std::nullopt;
    }

private:
    // Whether a newer state than `generation` has come: the thread leaves what it reads
    // for the older one (a slider dragged on before its last time was drawn).
    bool outdated(std::uint64_t generation) const {
        return m_latestGeneration.load(std::memory_order_relaxed) != generation;
    }

    void push(Frame frame) {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            if (frame.generation != m_request.generation) {
                return;
            }
            if (frame.index >= 0) {
                const double clock =
                    m_request.anchorSeconds +
                    std::chrono::duration<double>(Clock::now() - m_request.anchorWall).count();
                frame.drawnLate = frame.seconds + kFrameSeconds < clock;
            }
            wake = m_ready.empty();
            m_ready.push_back(std::move(frame));
        }
        if (wake) {
            QMetaObject::invokeMethod(
                m_owner, [owner = m_owner] { owner->present(); }, Qt::QueuedConnection);
        }
    }

    // The frame of `seconds`, reusing the last one drawn when nothing in it would differ
    // (a still camera over the same recorded picture). None when the state it was asked
    // for was replaced while the movie was being read towards it.
    std::optional<QImage> draw(const PreviewItem& item, PreviewVideoSource& source, double seconds,
                               std::uint64_t generation) {
        const std::optional<SampleBuffer> picture =
            source.frameAt(item.videoURL, seconds, [&] { return outdated(generation); });
        if (!picture) {
            return std::nullopt;
        }
        const std::shared_ptr<PixelBuffer>& pixels = picture->imageBuffer();
        const PlioExport::Composition& composition = *item.composition;
        FramePlan plan =
            composition.renderer().plan(seconds, Size{static_cast<double>(pixels->width()),
                                                      static_cast<double>(pixels->height())});
        if (m_lastComposition != item.composition) {
            m_lastFrame.forget();
            m_lastComposition = item.composition;
        }
        if (const QImage* reused = m_lastFrame.reusable(pixels, plan)) {
            return *reused;
        }
        QImage image = imageOf(composition.frame(plan, *pixels));
        m_lastFrame.remember(pixels, std::move(plan), image);
        return image;
    }

    void run() {
        PreviewVideoSource source;
        std::uint64_t playingGeneration = 0;
        std::int64_t nextIndex = 0;
        bool playingDone = false;
        bool prefetch = false; // reading pictures after a still one into the cache
        double prefetchFrom = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] {
                if (m_stop || m_request.frameWanted) {
                    return true;
                }
                if (m_request.playing && m_request.item) {
                    if (m_request.generation != playingGeneration) {
                        return true;
                    }
                    return !playingDone && m_ready.size() < kFramesAhead;
                }
                return prefetch;
            });
            if (m_stop) {
                return;
            }
            Request request = m_request;
            m_request.frameWanted = false;
            lock.unlock();

            if (request.item != m_lastItem) {
                // A new item of the same movie keeps the decoded pictures: a settings
                // change draws its first frame without reading the movie again.
                if (!request.item ||
                    (m_lastItem && m_lastItem->videoURL != request.item->videoURL)) {
                    source.reset();
                }
                m_lastItem = request.item;
                m_lastFrame.forget();
                m_lastComposition.reset();
            }

            if (!request.item || !request.item->composition) {
                prefetch = false;
                if (request.frameWanted) {
                    push(Frame{.generation = request.generation, .seconds = request.anchorSeconds});
                }
                lock.lock();
                if (m_request.generation == request.generation) {
                    m_request.playing = false; // nothing to play
                }
                continue;
            }
            const PreviewItem& item = *request.item;
            const double duration = std::max(0.0, item.duration);

            if (request.playing) {
                prefetch = false;
                if (request.generation != playingGeneration) {
                    playingGeneration = request.generation;
                    nextIndex = firstIndexFrom(std::clamp(
                        request.anchorSeconds, std::min(item.start, duration), duration));
                    playingDone = false;
                }
                std::int64_t index = nextIndex++;
                // Once the clock has passed an output time's successor, that time would
                // never be shown: the thread skips the times the clock has passed and
                // draws the one after its present, reading the movie only up to it (the
                // pictures on the way are neither converted nor drawn).
                const double clock =
                    request.anchorSeconds +
                    std::chrono::duration<double>(Clock::now() - request.anchorWall).count();
                if (static_cast<double>(index + 1) * kFrameSeconds < clock) {
                    const std::int64_t caughtUp = firstIndexFrom(clock) + 1;
                    index = std::max(index, caughtUp);
                    nextIndex = index + 1;
                }
                double seconds = static_cast<double>(index) * kFrameSeconds;
                bool ended = false;
                if (seconds >= duration - 1e-9) {
                    seconds = duration;
                    ended = true;
                }
                Frame frame{.generation = request.generation,
                            .index = index,
                            .seconds = seconds,
                            .ended = ended};
                try {
                    if (const int delay = m_drawDelayMs.load(std::memory_order_relaxed)) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    }
                    std::optional<QImage> image = draw(item, source, seconds, request.generation);
                    if (!image) {
                        lock.lock(); // a newer state is waiting
                        continue;
                    }
                    frame.image = std::move(*image);
                } catch (const std::exception&) {
                    // A movie that cannot be played leaves the preview blank; playing stops.
                    frame.ended = true;
                    frame.image = QImage();
                }
                if (frame.ended) {
                    playingDone = true;
                }
                push(std::move(frame));
            } else if (request.frameWanted) {
                const double seconds =
                    std::clamp(request.anchorSeconds, std::min(item.start, duration), duration);
                Frame frame{.generation = request.generation, .seconds = seconds};
                try {
                    std::optional<QImage> image = draw(item, source, seconds, request.generation);
                    if (!image) {
                        prefetch = false; // a newer state is waiting
                        lock.lock();
                        continue;
                    }
                    frame.image = std::move(*image);
                    prefetch = true;
                    prefetchFrom = seconds;
                } catch (const std::exception&) {
                    prefetch = false;
                }
                push(std::move(frame));
            } else if (prefetch) {
                try {
                    prefetch = source.readAhead(item.videoURL, prefetchFrom);
                } catch (const std::exception&) {
                    prefetch = false;
                }
            }
            lock.lock();
        }
    }

    PreviewPlayer* const m_owner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Request m_request;
    std::deque<Frame> m_ready;
    bool m_stop = false;
    std::atomic<std::uint64_t> m_latestGeneration{0}; // m_request's, readable without the lock
    std::atomic<int> m_drawDelayMs{0};                // see setDrawDelayForTesting
    // Drawing thread only.
    std::shared_ptr<const PreviewItem> m_lastItem;
    std::shared_ptr<const PlioExport::Composition> m_lastComposition;
    // The frame drawn last, for m_lastComposition.
    LastFrame<QImage> m_lastFrame{LastFrame<QImage>::Pictures::same};
    std::thread m_thread; // last: started once everything above exists
};

PreviewPlayer::PreviewPlayer(QObject* parent)
    : QObject(parent)
    , m_presentTimer(new QTimer(this))
    , m_audio(std::make_unique<PreviewAudio>())
    , m_engine(std::make_unique<Engine>(this)) {
    m_sinceAnchor.start();
    m_presentTimer->setSingleShot(true);
    m_presentTimer->setTimerType(Qt::PreciseTimer);
    connect(m_presentTimer, &QTimer::timeout, this, &PreviewPlayer::present);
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
    return clampToItem(seconds);
}

double PreviewPlayer::clampToItem(double seconds) const {
    const double end = std::max(0.0, m_item->duration);
    return std::clamp(seconds, std::clamp(m_item->start, 0.0, end), end);
}

void PreviewPlayer::setAnchor(double seconds) {
    m_anchorSeconds = seconds;
    m_sinceAnchor.restart();
}

void PreviewPlayer::replaceCurrentItem(std::shared_ptr<const PreviewItem> item, double seconds) {
    // The same movie with the same sound (a change of the picture's settings) keeps the
    // sound playing as it is: only the pictures are drawn anew.
    const bool sameSound =
        m_item && item && m_item->videoURL == item->videoURL && m_item->audioMix == item->audioMix;
    m_item = std::move(item);
    double at = 0;
    if (m_item && std::isfinite(seconds)) {
        at = clampToItem(seconds);
    }
    // A playing player asked to stay where it is keeps its clock running smoothly.
    const bool keepClock = sameSound && m_rate != 0 && std::abs(at - currentTime()) < 0.05;
    if (!keepClock) {
        setAnchor(at);
    }
    if (!m_item) {
        m_frame = QImage();
        m_frameTime = 0;
        if (m_rate != 0) {
            m_rate = 0;
            emit rateChanged(m_rate);
        }
    }
    publish();
    if (!keepClock && m_rate != 0) {
        startAudioThenClock();
    } else if (!keepClock || !m_audio->isPlaying()) {
        restartAudio();
    }
    emit currentItemChanged();
}

void PreviewPlayer::play() {
    if (!m_item || m_rate != 0) {
        return;
    }
    if (currentTime() >= m_item->duration) {
        m_anchorSeconds = clampToItem(m_item->start);
    }
    m_sinceAnchor.restart();
    m_rate = 1;
    m_counts = {};
    publish();
    startAudioThenClock();
    emit rateChanged(m_rate);
}

void PreviewPlayer::pause() {
    if (m_rate == 0) {
        return;
    }
    setAnchor(currentTime());
    m_rate = 0;
    publish();
    restartAudio();
    emit rateChanged(m_rate);
}

void PreviewPlayer::seek(double seconds) {
    if (!m_item) {
        return;
    }
    setAnchor(clampToItem(seconds));
    publish();
    if (m_rate != 0) {
        startAudioThenClock();
    } else {
        restartAudio();
    }
}

void PreviewPlayer::startAudioThenClock() {
    // The drawing thread already works on the first frames meanwhile.
    const double from = currentTime();
    restartAudio();
    m_anchorSeconds = from;
    m_sinceAnchor.restart();
    m_engine->setClock(m_anchorSeconds, Clock::now());
}

void PreviewPlayer::publish(bool frameWanted) {
    ++m_generation;
    m_shownWhilePlaying = false;
    m_engine->update(Engine::Request{
        .item = m_item,
        .generation = m_generation,
        .playing = m_rate != 0,
        .anchorSeconds = m_anchorSeconds,
        // The wall time that matches the main thread's clock anchor.
        .anchorWall = Clock::now() - std::chrono::nanoseconds(m_sinceAnchor.nsecsElapsed()),
        .frameWanted = frameWanted,
    });
    if (m_rate != 0) {
        m_presentTimer->start(0);
    } else {
        m_presentTimer->stop();
    }
}

void PreviewPlayer::followAudio() {
    const std::optional<double> heard = m_audio->position();
    if (!heard) {
        return;
    }
    const double now = currentTime();
    const double difference = *heard - now;
    if (difference < -kAudioJump) {
        // The sound is late (an output that takes long to start playing): the sound
        // skips ahead, so that the pictures never wait or go back.
        m_audio->skip(-difference);
        return;
    }
    if (difference > kAudioJump) {
        setAnchor(*heard);
    } else {
        setAnchor(now + std::clamp(difference, -kPull, kPull));
    }
    m_engine->setClock(m_anchorSeconds, Clock::now());
}

void PreviewPlayer::present() {
    if (!m_item) {
        m_engine->take(m_generation, [](const Engine::Frame&) { return true; });
        return;
    }
    if (m_rate == 0) {
        // Paused: the still frame asked for, as soon as it is drawn.
        std::vector<Engine::Frame> frames =
            m_engine->take(m_generation, [](const Engine::Frame&) { return true; });
        if (!frames.empty() && !frames.back().image.isNull()) {
            show(std::move(frames.back().image), frames.back().seconds);
        }
        return;
    }
    followAudio();
    const double now = currentTime();
    const double duration = std::max(0.0, m_item->duration);
    std::vector<Engine::Frame> due = m_engine->take(m_generation, [&](const Engine::Frame& frame) {
        return frame.seconds <= now + kEarly || (frame.ended && now >= duration);
    });
    if (!due.empty()) {
        Engine::Frame& frame = due.back();
        // Output times between the last one shown and this one were never shown.
        const std::int64_t expected = m_shownWhilePlaying
                                          ? static_cast<std::int64_t>(m_lastShownIndex) + 1
                                          : firstIndexFrom(std::min(m_anchorSeconds, duration));
        // A frame whose successor is due too came too late to be shown at all when it
        // waited here (the main thread was busy): the thread is ahead and draws the
        // clock's frames next. One that was already late when drawn is shown all the
        // same: where drawing cannot keep up (a machine too slow for the preview) every
        // frame is late, and the pictures move behind the clock instead of freezing.
        const bool stale = !frame.ended && !frame.drawnLate && frame.seconds + kFrameSeconds < now;
        if (frame.index >= 0) {
            if (frame.index > expected) {
                m_counts.dropped += static_cast<std::uint64_t>(frame.index - expected);
            }
            m_counts.dropped += stale ? 1 : 0;
            m_lastShownIndex = static_cast<std::uint64_t>(frame.index);
            m_shownWhilePlaying = true;
        }
        const bool ended = frame.ended;
        const double seconds = frame.seconds;
        if (!stale && !frame.image.isNull()) {
            ++m_counts.presented;
            show(std::move(frame.image), seconds);
        }
        if (ended) {
            reachEnd(seconds);
            return;
        }
    }
    // Look again when the next frame is due, or when the thread hands one over.
    if (const std::optional<double> next = m_engine->nextFrameSeconds(m_generation)) {
        const double wait = (*next - kEarly - currentTime()) * 1000;
        m_presentTimer->start(std::clamp(static_cast<int>(std::ceil(wait)), 0, 1000));
    }
}

void PreviewPlayer::setDrawDelayForTesting(std::chrono::milliseconds delay) {
    m_engine->setDrawDelay(delay);
}

void PreviewPlayer::show(QImage image, double seconds) {
    m_frame = std::move(image);
    m_frameTime = seconds;
    emit frameChanged(m_frame, m_frameTime);
}

void PreviewPlayer::reachEnd(double seconds) {
    if (m_rate == 0) {
        return;
    }
    setAnchor(seconds);
    m_rate = 0;
    // The paused state needs no new frame: the last one shown is it.
    publish(false);
    restartAudio();
    emit rateChanged(m_rate);
}

void PreviewPlayer::restartAudio() {
    if (m_rate != 0 && m_item) {
        m_audio->start(*m_item, currentTime());
    } else {
        m_audio->stop();
    }
}

} // namespace zin
