// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/CameraPath.h"

#include <cstddef>

namespace zin {

double CameraPath::duration() const {
    return keys.empty() ? 0.0 : static_cast<double>(keys.size() - 1) / fps;
}

CameraKey CameraPath::at(double t) const {
    if (keys.empty()) {
        return CameraKey{};
    }
    const double u = fps * (t > 0 ? t : 0.0); // NaN counts as before the start
    const auto last = static_cast<double>(keys.size() - 1);
    // Also catches an infinite u, whose conversion to an index would be undefined.
    if (!(u < last)) {
        return keys.back();
    }
    const auto k = static_cast<std::size_t>(u);
    const double f = u - static_cast<double>(k);
    const CameraKey& a = keys[k];
    const CameraKey& b = keys[k + 1];
    return CameraKey{
        .z = a.z + (b.z - a.z) * f,
        .cx = a.cx + (b.cx - a.cx) * f,
        .cy = a.cy + (b.cy - a.cy) * f,
        .px = a.px + (b.px - a.px) * f,
        .py = a.py + (b.py - a.py) * f,
    };
}

} // namespace zin
