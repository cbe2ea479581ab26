// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QSlider;

namespace zin {

// Makes a left click on `slider`'s track put the handle where the click was, instead of
// paging towards it: on a timeline or a zoom scale the user means the place they clicked.
// The style that does it follows the application's style and goes with the slider.
void makeSliderJumpToClicks(QSlider& slider);

} // namespace zin
