// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/PreviewItem.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>

namespace zin {

class PreviewAudio;

// Plays a PreviewItem: a thread of its own decodes the movie and draws each frame with
// the item's composition (the export's renderer, at the item's size); the frames reach
// the main thread as QImages through frameChanged. The selected audio tracks play
// through the default audio output (none when the machine has no output device).
//
// The player's time is a clock: paused it stays where it was put; playing it runs from
// where play started, up to the item's duration, where the player pauses by itself.
// While sound plays the clock follows the audio output (what is heard now), so that
// picture and sound stay together; without sound it follows the wall clock.
//
// Playing, the composition is presented at its frame rate (60 a second): the drawing
// thread renders each output time i / 60 a few frames ahead of the clock, and each is
// shown once the clock reaches it. A frame that comes too late for its time is dropped,
// never waited for: the clock does not slow down. A frame already late when drawn (where
// drawing cannot keep up, every frame is) is shown as it comes, behind the clock, so that
// the picture never freezes. Paused, the frame of exactly the time
// the player was put at is drawn.
//
class PreviewPlayer : public QObject {
    Q_OBJECT

public:
    explicit PreviewPlayer(QObject* parent = nullptr);
    // Stops the decoding thread (finishing a frame being drawn) and the audio.
    ~PreviewPlayer() override;

    std::shared_ptr<const PreviewItem> currentItem() const { return m_item; }
    // Replaces the item being played and puts the time at `seconds` (clamped to the new
    // item's [0, duration]); the rate stays: a playing player plays the new item from
    // there. The new state is handed to the decoding thread and the audio once, so
    // nothing of the item's start is drawn or heard on the way. currentItemChanged comes
    // with the time already in place. Null: nothing to play (a blank preview, paused).
    void replaceCurrentItem(std::shared_ptr<const PreviewItem> item, double seconds = 0);

    // 0 paused, 1 playing.
    double rate() const { return m_rate; }
    // Seconds on the item's timeline, 0 without an item.
    double currentTime() const;

    // Starts the clock from the current time (from the item's start when at the end). No
    // effect without an item.
    void play();
    // Stops the clock where it is and shows the frame of that time.
    void pause();
    // Moves to `seconds`, clamped to [start, duration], exactly (no tolerance), and shows the
    // frame of that time; a playing player goes on playing from there.
    void seek(double seconds);

    // What playing has shown since play() last started it (seeks and rebuilds while
    // playing included): output times presented (a frame drawn too late for its time is
    // presented as it comes), and output times dropped (drawn in time but taken when its
    // successor was already due, or not drawn at all because the clock was already past
    // them).
    struct PlaybackCounts {
        std::uint64_t presented = 0;
        std::uint64_t dropped = 0;
    };
    PlaybackCounts playbackCounts() const { return m_counts; }

    // The frame shown now and the time it was drawn for. Null before the first frame and
    // without an item; after the item is replaced the previous frame stays until the new
    // item's first frame arrives, so a settings change does not flash an empty preview.
    const QImage& currentFrame() const { return m_frame; }
    double currentFrameTime() const { return m_frameTime; }

    // Tests only: the drawing thread waits this long before drawing each playing frame,
    // as a machine too slow for the preview would. Any thread.
    void setDrawDelayForTesting(std::chrono::milliseconds delay);

signals:
    // A new frame was drawn: `image` has the composition's render size,
    // ARGB32_Premultiplied, for time `seconds`.
    void frameChanged(const QImage& image, double seconds);
    // The item was replaced (also by null).
    void currentItemChanged();
    // Play or pause, by a call or by reaching the end.
    void rateChanged(double rate);

private:
    struct Engine;

    // Hands the current state to the drawing thread; `frameWanted`: draw the frame of
    // the current time (always wanted while playing).
    void publish(bool frameWanted = true);
    // Shows the frames of the current state that are due, and schedules the next look.
    void present();
    void show(QImage image, double seconds);
    void reachEnd(double seconds);
    void restartAudio();
    // Playing from the current time: the sound's output is opened first (which can take
    // a while on the main thread), and the clock starts from that time once it is ready,
    // so that no frame falls due while nothing can be shown.
    void startAudioThenClock();
    // Moves the clock towards the sound heard now.
    void followAudio();
    void setAnchor(double seconds);
    // `seconds` within the current item's [start, duration]. Needs an item.
    double clampToItem(double seconds) const;

    std::shared_ptr<const PreviewItem> m_item;
    double m_rate = 0;
    double m_anchorSeconds = 0; // the time when the clock was last set
    QElapsedTimer m_sinceAnchor;
    QTimer* m_presentTimer = nullptr; // child: the next due frame, or a look for one
    PlaybackCounts m_counts;
    std::uint64_t m_lastShownIndex = 0; // output time index of the last frame presented
    bool m_shownWhilePlaying = false;
    QImage m_frame;
    double m_frameTime = 0;
    std::uint64_t m_generation = 0;
    std::unique_ptr<PreviewAudio> m_audio;
    std::unique_ptr<Engine> m_engine; // last: stopped first
};

} // namespace zin
