// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "camera/Backgrounds.h"

#include <QAbstractButton>

namespace zin {

// One background preset as a plain (bezel-less) button: a 30 x 30 circle filled with
// the preset's top-to-bottom gradient, inside a 38 x 38 frame that carries a 3-wide
// ring in the accent colour while the swatch is the selected one. Main thread.
class BackgroundSwatch : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int circleSide = 30;
    static constexpr int ringSide = 38; // the circle's frame grown by 4 on every side
    static constexpr int ringWidth = 3;

    BackgroundSwatch(int index, Backgrounds::Preset preset, QWidget* parent = nullptr);

    int index() const { return m_index; }
    const Backgrounds::Preset& preset() const { return m_preset; }
    // A new preset (its name follows the language); the tooltip follows.
    void setPreset(Backgrounds::Preset preset);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override { return {ringSide, ringSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_index;
    Backgrounds::Preset m_preset;
    bool m_selected = false;
};

} // namespace zin
