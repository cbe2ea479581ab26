// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <string>
#include <vector>

namespace zin {

// The background gradients of framed output formats.
namespace Backgrounds {

struct Preset {
    std::string name{};             // in the interface language
    std::array<double, 3> top{};    // sRGB red, green, blue in 0...1, at the top-left corner
    std::array<double, 3> bottom{}; // toward the bottom

    bool operator==(const Preset&) const = default;
};

// The four presets in their fixed order ("Xanh đêm", "Tím", "Hồng cam", "Xanh lá"),
// names looked up through L on every call. ExportSettings::background indexes it.
// Any thread.
std::vector<Preset> presets();

} // namespace Backgrounds

} // namespace zin
