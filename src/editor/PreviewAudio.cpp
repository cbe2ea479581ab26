// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PreviewAudio.h"

#include "editor/PreviewAudioFeed.h"

#include "capture/source/OwnPlayback.h"

#include "media/MediaAsset.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zin {

namespace {

constexpr int kSampleRate = PreviewAudioFeed::sampleRate;
constexpr int kChannels = PreviewAudioFeed::channels;
constexpr int kBytesPerFrame = PreviewAudioFeed::bytesPerFrame;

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

PreviewAudio::PreviewAudio()
    : m_timer(new QTimer(this)) {
    m_timer->setInterval(20);
    connect(m_timer, &QTimer::timeout, this, &PreviewAudio::pump);
    // A hold changes on whichever thread starts or stops the recording; the sink is
    // this thread's.
    m_holdObserver = OwnPlayback::addObserver([this](bool held) {
        QMetaObject::invokeMethod(
            this, [this, held] { holdChanged(held); }, Qt::QueuedConnection);
    });
}

PreviewAudio::~PreviewAudio() {
    OwnPlayback::removeObserver(m_holdObserver);
    stop();
}

void PreviewAudio::start(const PreviewItem& item, double fromSeconds) {
    m_wanted = item;
    m_wantedFromSeconds = fromSeconds;
    m_sinceWanted.start();
    if (OwnPlayback::held()) {
        silence();
        return;
    }
    play(item, fromSeconds);
}

void PreviewAudio::stop() {
    m_wanted.reset();
    silence();
}

void PreviewAudio::holdChanged(bool held) {
    if (held) {
        silence();
    } else if (m_wanted && !OwnPlayback::held() && !m_sink) {
        const double elapsed = double(m_sinceWanted.nsecsElapsed()) / 1e9;
        QElapsedTimer opening;
        opening.start();
        play(*m_wanted, m_wantedFromSeconds + elapsed);
        // The player's clock ran on while the output opened.
        m_openingNsecs = opening.nsecsElapsed();
    }
}

void PreviewAudio::play(const PreviewItem& item, double fromSeconds) {
    silence();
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
        silence();
        return;
    }
    // Opening the output can take a while (tens of milliseconds, more on a busy
    // machine): the player starts its clock once this returns.
    m_sinceStart.start(); // the clock shows fromSeconds now
    m_openingNsecs = 0;
    m_skipBytes = 0;
    m_aligned = false;
    m_from = fromSeconds;
    m_written = false;
    m_lastPlayed = -1;
    m_timer->start();
}

void PreviewAudio::silence() {
    m_timer->stop();
    if (m_sink) {
        // What the sink holds is dropped rather than played out.
        m_sink->reset();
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
        silence();
        return;
    }
    if (OwnPlayback::held()) {
        silence(); // before the queued change arrives: not one more byte
        return;
    }
    if (!m_aligned) {
        if (m_feed->available() == 0 && !m_feed->finished()) {
            return; // nothing mixed yet: the clock's lead is measured at the first byte
        }
        // The player's clock has run since start() while the feed opened the movie: the
        // sound of the time passed is skipped, so that the first byte the sink gets is
        // the clock's present rather than the time asked for at start().
        const std::int64_t lagFrames =
            (m_sinceStart.nsecsElapsed() + m_openingNsecs) * kSampleRate / 1000000000;
        m_skipBytes = static_cast<std::size_t>(lagFrames) * kBytesPerFrame;
        m_firstSeconds = m_from + static_cast<double>(lagFrames) / kSampleRate;
        m_aligned = true;
    }
    if (m_skipBytes > 0) {
        m_skipBytes -= m_feed->discard(m_skipBytes);
        if (m_skipBytes > 0) {
            return;
        }
    }
    const auto room = static_cast<std::size_t>(std::max<qsizetype>(0, m_sink->bytesFree()));
    const std::size_t whole = room / kBytesPerFrame * kBytesPerFrame;
    if (whole == 0) {
        return;
    }
    std::vector<char> chunk(whole);
    const std::size_t n = m_feed->take(chunk.data(), whole);
    if (n > 0) {
        m_device->write(chunk.data(), static_cast<qint64>(n));
        m_written = true;
    }
}

void PreviewAudio::skip(double seconds) {
    if (!m_sink || !m_aligned || !(seconds > 0)) {
        return;
    }
    const auto frames = static_cast<std::int64_t>(std::llround(seconds * kSampleRate));
    m_skipBytes += static_cast<std::size_t>(frames) * kBytesPerFrame;
    m_firstSeconds += static_cast<double>(frames) / kSampleRate;
}

std::optional<double> PreviewAudio::position() const {
    if (!m_sink || !m_written) {
        return std::nullopt;
    }
    // The sink counts the sound it has played since it started (nothing was written to
    // it before the first byte, of m_firstSeconds), but the count moves in steps, as the
    // sound server reports: between two steps it is carried on by the wall clock, for at
    // most a step's usual length, so that a sink that starves stops the count.
    const qint64 played = m_sink->processedUSecs();
    if (played <= 0) {
        return std::nullopt;
    }
    if (played != m_lastPlayed) {
        m_lastPlayed = played;
        m_sinceLastPlayed.restart();
    }
    const double carried =
        std::min(static_cast<double>(m_sinceLastPlayed.nsecsElapsed()) / 1e9, 0.2);
    return m_firstSeconds + static_cast<double>(played) / 1e6 + carried;
}
} // namespace zin
