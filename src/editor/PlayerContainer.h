// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace zin {

class PreviewFrameView;
class PreviewPlayer;

// The editor's preview host: the player's frames letterboxed on black with inline
// playback controls drawn over the bottom of the picture (play/pause, a position
// slider in milliseconds, the time). A click on the slider's track jumps there. Main
// thread. The player is not owned and must outlive the container; setPlayer() swaps
// it, and does nothing when it is the player already shown (no reload).
class PlayerContainer : public QWidget {
    Q_OBJECT

public:
    explicit PlayerContainer(PreviewPlayer& player, QWidget* parent = nullptr);

    PreviewPlayer& player() const { return *m_player; }
    void setPlayer(PreviewPlayer& player);

    QToolButton* playButton() const { return m_play; }
    QSlider* positionSlider() const { return m_position; }

    // How far one step of the keys moves the playhead.
    static constexpr double seekStep = 5;

    // Plays a paused player and pauses a playing one; nothing without an item.
    void togglePlayback();
    // Moves the playhead by `seconds`, kept within the item; nothing without an item.
    void seekBy(double seconds);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void attach();
    void syncItem();
    void syncTime(double seconds);
    void syncRate();
    void placeControls();

    PreviewPlayer* m_player;
    PreviewFrameView* m_frame = nullptr;
    QWidget* m_bar = nullptr;
    QToolButton* m_play = nullptr;
    QSlider* m_position = nullptr;
    QLabel* m_time = nullptr;
};

} // namespace zin
