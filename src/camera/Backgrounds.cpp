// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/Backgrounds.h"

#include "i18n/L.h"

namespace zin::Backgrounds {

// Builds a fresh vector on each call, pairing a looked-up name with two fixed colours, so callers
// own their copy.
std::vector<Preset> presets() {
    // Inserting or reordering entries would make an existing index select a different gradient.
    return {
        Preset{L("Xanh đêm"), {0.12, 0.17, 0.42}, {0.03, 0.04, 0.13}},
        Preset{L("Tím"), {0.5, 0.28, 0.9}, {0.13, 0.05, 0.32}},
        Preset{L("Hồng cam"), {1.0, 0.48, 0.36}, {0.55, 0.1, 0.36}},
        Preset{L("Xanh lá"), {0.16, 0.72, 0.56}, {0.02, 0.18, 0.21}},
    };
}

} // namespace zin::Backgrounds
