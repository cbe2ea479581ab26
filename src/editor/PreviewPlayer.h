#pragma once

#include "editor/PreviewItem.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>

#include <cstdint>
#include <memory>

namespace zin {

class PreviewAudio;

// Plays a PreviewItem: a thread of its own decodes the movie and draws each frame with
// the item's composition (the export's renderer, at the item's size); the frames reach
// the main thread as QImages through frameChanged. The selected audio tracks play
// through the default audio output (none when the machine has no output device).
//
// The player's time is a clock: paused it stays where it was put; playing it runs with
// the wall clock from where play started, up to the item's duration, where the player
// pauses by itself. Frames are drawn on demand for the time of the moment; nothing is
// rendered ahead.
//
// A QObject of the main thread: every method, signal and slot runs there.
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

    // Starts the clock from the current time (from 0 when at the end). No effect
    // without an item.
    void play();
    // Stops the clock where it is and shows the frame of that time.
    void pause();
    // Moves to `seconds`, clamped to [0, duration], exactly (no tolerance), and shows the
    // frame of that time; a playing player goes on playing from there.
    void seek(double seconds);

    // The frame shown now and the time it was drawn for. Null before the first frame and
    // without an item; after the item is replaced the previous frame stays until the new
    // item's first frame arrives, so a settings change does not flash an empty preview.
    const QImage& currentFrame() const { return m_frame; }
    double currentFrameTime() const { return m_frameTime; }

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

    void publish();
    void deliver(std::uint64_t generation, QImage image, double seconds, bool ended);
    void restartAudio();

    std::shared_ptr<const PreviewItem> m_item;
    double m_rate = 0;
    double m_anchorSeconds = 0; // the time when the clock was last set
    QElapsedTimer m_sinceAnchor;
    QImage m_frame;
    double m_frameTime = 0;
    std::uint64_t m_generation = 0;
    std::unique_ptr<PreviewAudio> m_audio;
    std::unique_ptr<Engine> m_engine; // last: stopped first
};

} // namespace zin
