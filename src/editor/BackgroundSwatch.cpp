// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/BackgroundSwatch.h"

#include <QLinearGradient>
#include <QPainter>

#include <utility>

namespace zin {

namespace {

// Shows a preset as a gradient circle and marks the selection with a ring around it. The setters
// store the new state and ask for a repaint; paintEvent reads that state back and changes none of
// it.
QColor srgb(const std::array<double, 3>& rgb) {
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]), 1.0f);
}

} // namespace

BackgroundSwatch::BackgroundSwatch(int index, Backgrounds::Preset preset, QWidget* parent)
    : QAbstractButton(parent)
    , m_index(index) {
    setFixedSize(ringSide, ringSide);
    setCursor(Qt::PointingHandCursor);
    // Through the setter, so the tooltip and the accessible name are filled from the start.
    setPreset(std::move(preset));
}

void BackgroundSwatch::setPreset(Backgrounds::Preset preset) {
    m_preset = std::move(preset);
    setToolTip(QString::fromStdString(m_preset.name));
    // Read back from the tooltip, so it has to come after setToolTip.
    setAccessibleName(toolTip());
    update();
}

void BackgroundSwatch::setSelected(bool selected) {
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

void BackgroundSwatch::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = (ringSide - circleSide) / 2.0;
    const QRectF circle(inset, inset, circleSide, circleSide);
    QLinearGradient gradient(circle.topLeft(), circle.bottomLeft());
    gradient.setColorAt(0, srgb(m_preset.top));
    gradient.setColorAt(1, srgb(m_preset.bottom));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(circle);
    if (m_selected) {
        // Stroked inside the 38-wide outline: the pen runs along a circle shrunk by
        // half the line width.
        const qreal half = ringWidth / 2.0;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), ringWidth));
        // With the pen 3 wide, half is 1.5 and the stroke covers 0 to 3 from the edge; the circle
        // starts at 4, which leaves a gap of 1.
        painter.drawEllipse(QRectF(half, half, ringSide - ringWidth, ringSide - ringWidth));
    }
}

} // namespace zin
