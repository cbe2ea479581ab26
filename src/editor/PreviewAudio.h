// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/PreviewItem.h"

#include <QElapsedTimer>
#include <QObject>

#include <cstddef>
#include <optional>

#include <memory>

class QAudioSink;
class QIODevice;
class QTimer;

namespace zin {

class PreviewAudioFeed;

// The sound of a playing preview: the item's audible tracks mixed into 48 kHz stereo
// and written to a QAudioSink on the default output device. Without an output device,
// or when the sink fails, the preview simply plays without sound.
//
// The sound follows the player's clock: what start() asks for is the sound of the time
// the clock shows when start() returns (the player starts its clock then), so the time
// that passes before the first mixed byte reaches the sink is skipped; silence plays where no
// selected track has sound yet.
//
// While a recording takes the computer's sound (OwnPlayback holds), nothing plays: the
// sink stops at once when the hold begins, and what start() asks for meanwhile plays
// from the clock's present when the hold ends, so the preview never sounds in the
// recording's "system" track.
//
// Main thread. Mixing runs on a thread of its own (the feed) that keeps about a
// second ahead of the sink; a main-thread timer moves the mixed bytes into the sink.
class PreviewAudio : public QObject {
    Q_OBJECT

public:
    PreviewAudio();
    ~PreviewAudio() override;

    // Plays `item`'s mix from `fromSeconds` on the movie's timeline, replacing whatever
    // played. Nothing plays when the mix selects no track or the movie has none.
    void start(const PreviewItem& item, double fromSeconds);
    // Silences the output at once, and nothing plays after a hold ends.
    void stop();

    // Whether a sink is playing now (for the player's owner and tests).
    bool isPlaying() const { return m_sink != nullptr; }

    // The time on the movie's timeline of the sound the output plays now, once the
    // output has started playing what was written to it; none before, and without sound.
    std::optional<double> position() const;
    // Leaves out the next `seconds` of sound not yet handed to the output, so that the
    // sound catches up with a clock that is ahead of it.
    void skip(double seconds);

private:
    void play(const PreviewItem& item, double fromSeconds);
    void silence();
    void holdChanged(bool held);
    void pump();

    // What start() asked for and stop() has not taken back, and since when: played when
    // an OwnPlayback hold ends.
    std::optional<PreviewItem> m_wanted;
    double m_wantedFromSeconds = 0;
    QElapsedTimer m_sinceWanted;
    int m_holdObserver = 0;

    std::unique_ptr<PreviewAudioFeed> m_feed;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_device = nullptr;           // owned by m_sink
    QTimer* m_timer = nullptr;               // child
    QElapsedTimer m_sinceStart;              // since the sink started: how far the clock has run
    qint64 m_openingNsecs = 0;               // and before, where it ran while the sink opened
    bool m_aligned = false;                  // the clock's lead was taken off the feed's front
    std::size_t m_skipBytes = 0;             // of that lead, what the feed had not mixed yet
    double m_from = 0;                       // the time start() asked for
    double m_firstSeconds = 0;               // the time of the first byte written to the sink
    bool m_written = false;                  // whether any byte was
    mutable qint64 m_lastPlayed = -1;        // the sink's count when it last moved
    mutable QElapsedTimer m_sinceLastPlayed; // since then
};

} // namespace zin
