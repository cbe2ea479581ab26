// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/JumpingSlider.h"

#include <QProxyStyle>
#include <QSlider>

namespace zin {

namespace {

class JumpingSliderStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Slider_AbsoluteSetButtons) {
            return Qt::LeftButton;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void makeSliderJumpToClicks(QSlider& slider) {
    // The proxy has no base of its own (it follows the application's style) and is
    // deleted with the slider.
    auto* jumping = new JumpingSliderStyle;
    jumping->setParent(&slider);
    slider.setStyle(jumping);
}

} // namespace zin
