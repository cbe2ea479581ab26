// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/RecordingEdits.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace zin {

class EditorModel;

// The recording's timeline under the preview: a time ruler over the whole recording,
// the presses as marks, the zoom intervals as bars (the automatic ones and the ones set
// by hand told apart by colour), the trimmed-off parts greyed with a handle at each end
// of the kept part, and the playhead.
//
// Mouse: drag a trim handle; click a bar to select it and drag its edges or the bar
// itself; click or drag anywhere else to move the playhead. The first change to any
// zoom turns the automatic intervals into the recording's own list. Every change goes
// to the model as edits (one undo step per click or drag); the view keeps only the
// selection.
//
// Threads: main thread.
class TimelineView final : public QWidget {
    Q_OBJECT

public:
    // Length of a zoom added at the playhead.
    static constexpr double addedZoomSeconds = 2;

    explicit TimelineView(EditorModel& model, QWidget* parent = nullptr);

    // The selected zoom interval's index in the model's zoomIntervals(), if any.
    std::optional<std::size_t> selectedZoom() const { return m_selected; }
    void selectZoom(std::optional<std::size_t> index);

    // The commands of the editor's keys and buttons.
    void trimStartAtPlayhead();
    void trimEndAtPlayhead();
    void addZoomAtPlayhead();
    void deleteSelectedZoom();
    // Sets the selected interval's own zoom factor (nothing without a selection).
    void setSelectedZoomFactor(double zoom);

    // Where time `seconds` is drawn, and the time at x (both in widget pixels).
    double xOf(double seconds) const;
    double timeAt(double x) const;
    // The rows the parts are drawn in, for the mouse and for tests.
    QRectF zoomLane() const;
    QRectF pressLane() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { none, playhead, trimStart, trimEnd, zoomStart, zoomEnd, zoomMove };

    double duration() const;
    // The edits with `zooms` as the recording's own list.
    RecordingEdits withZooms(std::vector<ZoomEdit> zooms) const;
    void applyDrag(double x);

    EditorModel& m_model;
    std::optional<std::size_t> m_selected;
    Drag m_drag = Drag::none;
    bool m_dragChanged = false;   // the drag's first change made its undo step
    double m_grabOffset = 0;      // zoomMove: the pointer's time minus the bar's start
    double m_pressX = 0;          // where the drag began
    ZoomEdit m_grabbed;           // the interval as it was when the drag began
    double m_playheadSeconds = 0; // as last shown by the player
};

} // namespace zin
