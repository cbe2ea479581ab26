// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

namespace zin {

class PreviewPlayer;

// Shows a PreviewPlayer's frames: each frame scaled to fit the widget with its aspect
// kept, letterboxed on black. Main thread. The player is not owned and must outlive
// the widget (or be disconnected by destroying it first: the connection is made with
// this widget as context).
class PreviewFrameView : public QWidget {
    Q_OBJECT

public:
    explicit PreviewFrameView(PreviewPlayer& player, QWidget* parent = nullptr);

    const QImage& frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_frame;
};

} // namespace zin
