#pragma once

#include "editor/PreviewItem.h"

#include <QObject>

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
    // Silences the output at once.
    void stop();

    // Whether a sink is playing now (for the player's owner and tests).
    bool isPlaying() const { return m_sink != nullptr; }

private:
    void pump();

    std::unique_ptr<PreviewAudioFeed> m_feed;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_device = nullptr; // owned by m_sink
    QTimer* m_timer = nullptr;     // child
};

} // namespace zin
