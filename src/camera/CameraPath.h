// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

namespace zin {

// One key frame of the virtual camera. Positions are normalised to the recorded area
// like the track samples (0.5, 0.5 is the middle; not clamped).
struct CameraKey {
    double z = 1;    // zoom: the view shows 1/z of the card-shaped region
    double cx = 0.5; // centre of the view
    double cy = 0.5;
    double px = 0.5; // smoothed cursor, where the cursor and click rings are drawn
    double py = 0.5;

    bool operator==(const CameraKey&) const = default;
};

// The planned camera: key i belongs to time i / fps seconds. Immutable once planned;
// safe to share between threads.
struct CameraPath {
    double fps = 60; // keys per second; positive
    std::vector<CameraKey> keys{};

    // (number of keys - 1) / fps; 0 for an empty path.
    double duration() const;

    // The key for time `t` seconds, interpolated linearly between the two keys around
    // it. Times before 0 (and NaN) give the first key; times at or after the last key
    // (also infinite ones, or so large that the index would not fit an integer) give
    // the last key; an empty path gives the neutral key CameraKey{}.
    CameraKey at(double t) const;

    bool operator==(const CameraPath&) const = default;
};

} // namespace zin
