#include "editor/PreviewAudio.h"

#include "platform/AssetReader.h"
#include "platform/MediaAsset.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zin {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kBytesPerFrame = kChannels * 2; // interleaved int16
// How far the feed mixes ahead of the sink: enough to ride out a slow decode.
constexpr std::size_t kAheadBytes = kSampleRate * kBytesPerFrame;

// The tracks of the movie the mix lets through, in the movie's order.
std::vector<AssetTrack> audibleTracks(const MediaAsset& asset, const PreviewItem& item) {
    std::vector<AssetTrack> audible;
    for (const AssetTrack& track : asset.loadTracks(MediaType::audio)) {
        bool on = true;
        if (item.audioMix) {
            for (const PreviewAudioMixInput& input : *item.audioMix) {
                if (input.trackID == track.trackID) {
                    on = input.volume > 0;
                }
            }
        }
        if (on) {
            audible.push_back(track);
        }
    }
    return audible;
}

} // namespace

// Mixes the audible tracks from a start time into a byte queue on its own thread.
// Volumes are 0 (left out of the mix) or full level: the mix output sums tracks at
// their recorded level.
class PreviewAudioFeed {
public:
    PreviewAudioFeed(std::filesystem::path url, std::vector<AssetTrack> tracks, double fromSeconds)
        : m_url(std::move(url))
        , m_tracks(std::move(tracks))
        , m_from(fromSeconds)
        , m_thread([this] { run(); }) {}

    ~PreviewAudioFeed() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // Moves up to `bytes` mixed bytes into `out`; returns how many.
    std::size_t take(char* out, std::size_t bytes) {
        std::size_t n = 0;
        {
            std::lock_guard lock(m_mutex);
            n = std::min(bytes, m_queue.size());
            std::copy_n(m_queue.begin(), n, out);
            m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
        }
        m_changed.notify_all();
        return n;
    }

private:
    void run() {
        try {
            MediaAsset asset(m_url);
            AssetReader reader(asset);
            auto output = std::make_shared<AssetReaderAudioMixOutput>(
                m_tracks, AudioStreamFormat{AudioSampleFormat::int16, kSampleRate, kChannels});
            reader.add(output);
            if (!reader.startReading()) {
                return;
            }
            const auto skipFrames = static_cast<std::int64_t>(m_from * kSampleRate);
            while (std::optional<SampleBuffer> buffer = output->copyNextSampleBuffer()) {
                const auto& audio = buffer->audioBuffer();
                if (!audio) {
                    continue;
                }
                // Frames before the start time are dropped.
                const std::int64_t first =
                    buffer->presentationTimeStamp().convertScale(kSampleRate).value;
                const std::int64_t drop =
                    std::clamp<std::int64_t>(skipFrames - first, 0, audio->frameCount());
                const auto* bytes = reinterpret_cast<const char*>(audio->data());
                const std::size_t from = static_cast<std::size_t>(drop) * kBytesPerFrame;
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_queue.size() < kAheadBytes; });
                if (m_stop) {
                    return;
                }
                m_queue.insert(m_queue.end(), bytes + from, bytes + audio->byteCount());
            }
        } catch (const std::exception&) {
            // The preview plays on without sound.
        }
    }

    const std::filesystem::path m_url;
    const std::vector<AssetTrack> m_tracks;
    const double m_from;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<char> m_queue;
    bool m_stop = false;
    std::thread m_thread; // last
};

PreviewAudio::PreviewAudio()
    : m_timer(new QTimer(this)) {
    m_timer->setInterval(20);
    connect(m_timer, &QTimer::timeout, this, &PreviewAudio::pump);
}

PreviewAudio::~PreviewAudio() {
    stop();
}

void PreviewAudio::start(const PreviewItem& item, double fromSeconds) {
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        return;
    }
    std::vector<AssetTrack> tracks;
    try {
        tracks = audibleTracks(MediaAsset(item.videoURL), item);
    } catch (const std::exception&) {
        return;
    }
    if (tracks.empty()) {
        return;
    }
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        return;
    }
    m_feed = std::make_unique<PreviewAudioFeed>(item.videoURL, std::move(tracks), fromSeconds);
    m_sink = std::make_unique<QAudioSink>(device, format);
    m_sink->setBufferSize(kSampleRate / 5 * kBytesPerFrame); // 0.2 s
    m_device = m_sink->start();
    if (m_device == nullptr || m_sink->error() != QAudio::NoError) {
        stop();
        return;
    }
    m_timer->start();
}

void PreviewAudio::stop() {
    m_timer->stop();
    if (m_sink) {
        m_sink->stop();
    }
    m_device = nullptr;
    m_sink.reset();
    m_feed.reset();
}

void PreviewAudio::pump() {
    if (!m_sink || m_device == nullptr || !m_feed) {
        return;
    }
    if (m_sink->error() == QAudio::OpenError || m_sink->error() == QAudio::FatalError) {
        stop();
        return;
    }
    const auto room = static_cast<std::size_t>(std::max<qsizetype>(0, m_sink->bytesFree()));
    std::size_t whole = room / kBytesPerFrame * kBytesPerFrame;
    if (whole == 0) {
        return;
    }
    std::vector<char> chunk(whole);
    const std::size_t n = m_feed->take(chunk.data(), whole);
    if (n > 0) {
        m_device->write(chunk.data(), static_cast<qint64>(n));
    }
}

} // namespace zin
