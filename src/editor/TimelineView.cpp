// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/TimelineView.h"

#include "editor/EditorModel.h"
#include "editor/PreviewPlayer.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zin {

namespace {

constexpr int kMargin = 10;      // left and right, so the handles at the ends can be grabbed
constexpr int kRulerHeight = 18; // the ruler's numbers and ticks
constexpr int kPressHeight = 10; // the presses' marks
constexpr int kZoomHeight = 18;  // the zoom bars
constexpr int kGap = 4;
// Smaller than kMargin, so the whole reach of a handle at either end of the recording stays inside
// the widget: a handle at x = 10 is caught from 4 to 16.
constexpr double kGrab = 6;           // pixels within which an edge or a handle is grabbed
constexpr double kShortestZoom = 0.1; // seconds an interval keeps while its edge is dragged

const QColor kAutomatic(90, 140, 220);
const QColor kHandSet(240, 150, 40);
const QColor kPlayhead(255, 59, 48);
const QColor kTrimHandle(250, 205, 60);
// Dark, as the preview pane it sits in.
const QColor kBackground(38, 38, 38);
const QColor kText(205, 205, 205);
const QColor kTicks(120, 120, 120);

// A ruler step that leaves at least `minPixels` between numbers.
double rulerStep(double pixelsPerSecond, double minPixels) {
    // The steps ascend, so the first that fits is the densest ruler allowed. At 600 pixels wide, a
    // 60 s recording has 580 / 60 = 9.67 pixels a second; 2 s gives only 19 pixels, 5 s gives 48.3
    // and is taken for a minimum of 48.
    for (const double step :
         {0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0}) {
        if (step * pixelsPerSecond >= minPixels) {
            return step;
        }
    }
    return 7200;
}

// Rounds down to whole seconds; the small addend keeps a time that rounding left just under a
// second from showing the one before. 75 gives 1:15, 3725 gives 1:02:05.
QString clock(double seconds) {
    const auto whole = static_cast<long long>(std::floor(seconds + 1e-6));
    if (whole >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// The widget keeps only the selection, the drag in progress and the playhead's time; intervals,
// trim and presses are read from the model whenever needed. An edit goes out through setEdits, and
// editsChanged brings the repaint.
TimelineView::TimelineView(EditorModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model) {
    setObjectName(QStringLiteral("timeline"));
    // Without tracking, move events come only while a button is down, and the pointer could not
    // change shape over an edge.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    connect(&m_model, &EditorModel::editsChanged, this, [this] {
        // The selection is an index into the model's list, so an edit that shortens the list can
        // leave it past the end.
        const std::size_t count = m_model.zoomIntervals().size();
        if (m_selected && *m_selected >= count) {
            selectZoom(std::nullopt);
        }
        update();
    });
    connect(&m_model, &EditorModel::recordingChanged, this, [this] {
        // An index into the former recording's intervals means nothing in the new one.
        selectZoom(std::nullopt);
        update();
    });
    connect(&m_model.player(), &PreviewPlayer::frameChanged, this,
            [this](const QImage&, double seconds) {
                // The playhead follows the frames shown, not the player's clock, so that the line
                // agrees with the picture when drawing lags.
                m_playheadSeconds = seconds;
                update();
            });
}

QSize TimelineView::sizeHint() const {
    return {600, minimumSizeHint().height()};
}

QSize TimelineView::minimumSizeHint() const {
    return {200, kRulerHeight + kGap + kPressHeight + kGap + kZoomHeight + kGap};
}

// 0 stands for no recording as well as for an infinite, NaN or negative duration. Callers test for
// > 0 before working with times.
double TimelineView::duration() const {
    const auto& recording = m_model.recording();
    return recording && std::isfinite(recording->duration) ? std::max(0.0, recording->duration)
                                                           : 0.0;
}

// Maps [0, duration] linearly onto the width between the margins: 620 pixels wide with 60 s, 30 s
// lies at 10 + 0.5 * 600 = 310. The span is at least 1, so timeAt never divides by zero in a very
// narrow widget.
double TimelineView::xOf(double seconds) const {
    const double d = duration();
    const double span = std::max(1, width() - 2 * kMargin);
    return kMargin + (d > 0 ? seconds / d : 0) * span;
}

// The inverse of xOf, clamped to the recording, so a drag carried outside the widget stops at 0 or
// at the duration.
double TimelineView::timeAt(double x) const {
    const double span = std::max(1, width() - 2 * kMargin);
    return std::clamp((x - kMargin) / span, 0.0, 1.0) * duration();
}

QRectF TimelineView::pressLane() const {
    return {double(kMargin), double(kRulerHeight + kGap), double(width() - 2 * kMargin),
            double(kPressHeight)};
}

QRectF TimelineView::zoomLane() const {
    return {double(kMargin), double(kRulerHeight + kGap + kPressHeight + kGap),
            double(width() - 2 * kMargin), double(kZoomHeight)};
}

void TimelineView::selectZoom(std::optional<std::size_t> index) {
    // An index out of range counts as no selection. The signal below is emitted only when the
    // selection really changes.
    if (index && *index >= m_model.zoomIntervals().size()) {
        index.reset();
    }
    if (index == m_selected) {
        return;
    }
    m_selected = index;
    update();
    emit selectionChanged();
}

// Starts from the current edits so that the trim survives. The list replaces the former one whole,
// so callers pass all intervals, not just the changed one.
RecordingEdits TimelineView::withZooms(std::vector<ZoomEdit> zooms) const {
    RecordingEdits edits = m_model.edits();
    edits.zooms = std::move(zooms);
    return edits;
}

void TimelineView::trimStartAtPlayhead() {
    const Trim kept = m_model.keptPart();
    const double at = m_model.player().currentTime();
    // A playhead at or past the kept end would leave nothing, so it is ignored. One before the
    // kept start is accepted and widens the kept part again.
    if (at < kept.end) {
        RecordingEdits edits = m_model.edits();
        edits.trim = Trim{at, kept.end};
        m_model.setEdits(edits);
    }
}

void TimelineView::trimEndAtPlayhead() {
    const Trim kept = m_model.keptPart();
    const double at = m_model.player().currentTime();
    if (at > kept.start) {
        RecordingEdits edits = m_model.edits();
        edits.trim = Trim{kept.start, at};
        m_model.setEdits(edits);
    }
}

void TimelineView::addZoomAtPlayhead() {
    const double d = duration();
    if (!(d > 0)) {
        return;
    }
    const double start = std::clamp(m_model.player().currentTime(), 0.0, d);
    // Near the end of the recording the interval is cut short; with the playhead right at the end
    // no length is left and nothing is added.
    const double end = std::min(d, start + addedZoomSeconds);
    if (!(end > start)) {
        return;
    }
    std::vector<ZoomEdit> zooms = m_model.zoomIntervals();
    zooms.push_back({start, end, std::nullopt});
    std::sort(zooms.begin(), zooms.end(),
              [](const ZoomEdit& a, const ZoomEdit& b) { return a.start < b.start; });
    m_model.setEdits(withZooms(zooms));
    // Sorting may have put the new interval anywhere, so its index is looked up by its exact
    // times. Should several match, the last one ends up selected; if none does, the selection
    // stays.
    const std::vector<ZoomEdit> now = m_model.zoomIntervals();
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i].start == start && now[i].end == end) {
            selectZoom(i);
        }
    }
}

void TimelineView::deleteSelectedZoom() {
    if (!m_selected) {
        return;
    }
    std::vector<ZoomEdit> zooms = m_model.zoomIntervals();
    if (*m_selected >= zooms.size()) {
        return;
    }
    zooms.erase(zooms.begin() + std::ptrdiff_t(*m_selected));
    // Cleared before the edit: the editsChanged handler only drops indices past the end, so
    // deleting the first of three intervals would otherwise leave its neighbour selected.
    selectZoom(std::nullopt);
    m_model.setEdits(withZooms(std::move(zooms)));
}

void TimelineView::setSelectedZoomFactor(double zoom) {
    if (!m_selected) {
        return;
    }
    std::vector<ZoomEdit> zooms = m_model.zoomIntervals();
    if (*m_selected >= zooms.size()) {
        return;
    }
    zooms[*m_selected].zoom = zoom;
    m_model.setEdits(withZooms(std::move(zooms)));
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !(duration() > 0)) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF at = event->position();
    // Makes the first change of this drag a new edit step; applyDrag sets the flag once it has
    // changed something.
    m_dragChanged = false;
    m_pressX = at.x();
    const Trim kept = m_model.keptPart();
    // The trim handles first: they stand over everything at the kept part's ends.
    if (std::abs(at.x() - xOf(kept.start)) <= kGrab) {
        // Nothing is applied on the press itself, so a plain click leaves the trim alone. When
        // both handles are within reach, the start handle wins.
        m_drag = Drag::trimStart;
        return;
    }
    if (std::abs(at.x() - xOf(kept.end)) <= kGrab) {
        m_drag = Drag::trimEnd;
        return;
    }
    const QRectF lane = zoomLane();
    if (at.y() >= lane.top() && at.y() <= lane.bottom()) {
        const std::vector<ZoomEdit> zooms = m_model.zoomIntervals();
        // The last drawn is on top.
        for (std::size_t i = zooms.size(); i-- > 0;) {
            const double left = xOf(zooms[i].start);
            const double right = xOf(zooms[i].end);
            if (at.x() < left - kGrab || at.x() > right + kGrab) {
                continue;
            }
            selectZoom(i);
            // The interval as it was when pressed; a move takes its length from here.
            m_grabbed = zooms[i];
            // On a bar so short that both edges are within reach, the start edge is taken.
            if (std::abs(at.x() - left) <= kGrab) {
                m_drag = Drag::zoomStart;
            } else if (std::abs(at.x() - right) <= kGrab) {
                m_drag = Drag::zoomEnd;
            } else {
                m_drag = Drag::zoomMove;
                // Keeps the bar from jumping to the pointer: a bar from 10 to 14 s pressed at 12 s
                // has offset 2, and dragging to 15 s puts its start at 13 s.
                m_grabOffset = timeAt(at.x()) - zooms[i].start;
            }
            return;
        }
        // A press between the bars deselects and then goes on to move the playhead.
        selectZoom(std::nullopt);
    }
    m_drag = Drag::playhead;
    // Unlike the other drags, this one takes effect on the press: the player seeks there at once.
    applyDrag(at.x());
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->position().x();
    if (m_drag != Drag::none) {
        applyDrag(x);
        return;
    }
    // Where a drag would change the edges, the pointer says so.
    const Trim kept = m_model.keptPart();
    bool edge = duration() > 0 &&
                (std::abs(x - xOf(kept.start)) <= kGrab || std::abs(x - xOf(kept.end)) <= kGrab);
    if (!edge && event->position().y() >= zoomLane().top() &&
        event->position().y() <= zoomLane().bottom()) {
        for (const ZoomEdit& zoom : m_model.zoomIntervals()) {
            edge = edge || std::abs(x - xOf(zoom.start)) <= kGrab ||
                   std::abs(x - xOf(zoom.end)) <= kGrab;
        }
    }
    setCursor(edge ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_drag != Drag::none) {
        // The release position counts too, in case no move event came for it.
        applyDrag(event->position().x());
        m_drag = Drag::none;
    }
}

void TimelineView::applyDrag(double x) {
    const double t = timeAt(x);
    const double d = duration();
    // The first change of a drag opens an edit step and the later ones continue it, so the whole
    // drag is one step.
    const auto step =
        m_dragChanged ? EditorModel::EditStep::continuing : EditorModel::EditStep::newStep;
    RecordingEdits edits = m_model.edits();
    const Trim kept = m_model.keptPart();
    const double frame = 1.0 / 60;
    // The threshold holds only until the first change; after that an edge can be brought back to
    // within 3 pixels of where it was pressed.
    if (m_drag != Drag::playhead && !m_dragChanged && std::abs(x - m_pressX) < 3) {
        return; // a click on a handle or a bar only selects it
    }
    switch (m_drag) {
    case Drag::none:
        return;
    case Drag::playhead:
        m_model.player().seek(t);
        return;
    case Drag::trimStart:
        // At least a sixtieth of a second stays kept, so the handles cannot cross: with the end at
        // 10 s, a pointer at 12 s gives a start of 9.983 s.
        edits.trim = Trim{std::min(t, kept.end - frame), kept.end};
        break;
    case Drag::trimEnd:
        edits.trim = Trim{kept.start, std::max(t, kept.start + frame)};
        break;
    case Drag::zoomStart:
    case Drag::zoomEnd:
    case Drag::zoomMove: {
        if (!m_selected) {
            return;
        }
        std::vector<ZoomEdit> zooms = m_model.zoomIntervals();
        if (*m_selected >= zooms.size()) {
            return;
        }
        ZoomEdit& zoom = zooms[*m_selected];
        if (m_drag == Drag::zoomStart) {
            zoom.start = std::min(t, zoom.end - kShortestZoom);
        } else if (m_drag == Drag::zoomEnd) {
            zoom.end = std::max(t, zoom.start + kShortestZoom);
        } else {
            const double length = m_grabbed.end - m_grabbed.start;
            // The bar stops at both ends with its length intact: 4 s in a 60 s recording can start
            // at 56 s at the latest. The inner max keeps the upper bound from falling below 0,
            // which std::clamp does not allow.
            const double start = std::clamp(t - m_grabOffset, 0.0, std::max(0.0, d - length));
            zoom.start = start;
            zoom.end = start + length;
        }
        edits.zooms = std::move(zooms);
        break;
    }
    }
    // Pointer moves that change nothing, such as pushing on against a limit, make no edit and do
    // not use up the new step.
    if (edits == m_model.edits()) {
        return;
    }
    m_model.setEdits(edits, step);
    m_dragChanged = true;
}

// Painted from back to front: ruler, presses, zoom bars, shade, trim handles, playhead. Moving a
// part changes what covers it; the handles come after the shade so that they are not greyed.
void TimelineView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    p.fillRect(rect(), kBackground);
    const double d = duration();
    if (!(d > 0)) {
        return;
    }
    const double left = xOf(0);
    const double right = xOf(d);
    const double pixelsPerSecond = (right - left) / d;

    // The ruler.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    p.setFont(small);
    p.setPen(kTicks);
    const double step = rulerStep(pixelsPerSecond, 48);
    const QFontMetricsF metrics(small);
    // The tolerance keeps the last tick when the duration is a multiple of the step but rounding
    // puts it a hair short.
    for (double t = 0; t <= d + 1e-9; t += step) {
        const double x = xOf(t);
        p.drawLine(QPointF(x, kRulerHeight - 5), QPointF(x, kRulerHeight));
        const QString label = clock(t);
        // A number that would run off the right end is left out; its tick stays.
        if (x + 2 + metrics.horizontalAdvance(label) <= width()) {
            p.setPen(kText);
            p.drawText(QPointF(x + 2, kRulerHeight - 6), label);
            p.setPen(kTicks);
        }
    }
    p.drawLine(QPointF(left, kRulerHeight), QPointF(right, kRulerHeight));

    // The presses.
    const QRectF presses = pressLane();
    p.setPen(QPen(kText, 1.5));
    for (const double press : m_model.presses()) {
        if (press >= 0 && press <= d) {
            const double x = xOf(press);
            p.drawLine(QPointF(x, presses.top() + 1), QPointF(x, presses.bottom() - 1));
        }
    }

    // The zoom intervals.
    const QRectF lane = zoomLane();
    const QColor colour = m_model.zoomsSetByHand() ? kHandSet : kAutomatic;
    const std::vector<ZoomEdit> zooms = m_model.zoomIntervals();
    for (std::size_t i = 0; i < zooms.size(); ++i) {
        const QRectF bar(QPointF(xOf(zooms[i].start), lane.top() + 1),
                         QPointF(xOf(zooms[i].end), lane.bottom() - 1));
        // An empty selection equals no index, so no bar is highlighted then.
        const bool selected = m_selected == i;
        QColor fill = colour;
        fill.setAlpha(selected ? 255 : 170);
        p.setPen(selected ? QPen(pal.color(QPalette::Highlight), 2) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(bar, 3, 3);
        // Only an interval with a factor of its own gets a label, and only where the bar has room
        // for it.
        if (zooms[i].zoom && bar.width() > 30) {
            p.setPen(Qt::black);
            p.drawText(bar, Qt::AlignCenter, QStringLiteral("%1×").arg(*zooms[i].zoom, 0, 'f', 1));
        }
    }

    // The trimmed-off parts, greyed over everything, and the handles of the kept part.
    const Trim kept = m_model.keptPart();
    const QColor shade(0, 0, 0, 120);
    const double top = 0;
    const double bottom = height();
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    if (kept.start > 0) {
        p.drawRect(QRectF(QPointF(left, top), QPointF(xOf(kept.start), bottom)));
    }
    if (kept.end < d) {
        p.drawRect(QRectF(QPointF(xOf(kept.end), top), QPointF(right, bottom)));
    }
    p.setBrush(kTrimHandle);
    for (const double edge : {kept.start, kept.end}) {
        const double x = xOf(edge);
        p.drawRoundedRect(QRectF(x - 3, kRulerHeight + 1, 6, bottom - kRulerHeight - 2), 2, 2);
    }

    // The playhead.
    const double x = xOf(std::clamp(m_playheadSeconds, 0.0, d));
    p.setPen(QPen(kPlayhead, 2));
    p.drawLine(QPointF(x, 0), QPointF(x, bottom));
    QPainterPath knob;
    knob.moveTo(x - 5, 0);
    knob.lineTo(x + 5, 0);
    knob.lineTo(x, 7);
    knob.closeSubpath();
    p.fillPath(knob, kPlayhead);
}

} // namespace zin
