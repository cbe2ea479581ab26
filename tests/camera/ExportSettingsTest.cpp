// SPDX-License-Identifier: GPL-3.0-or-later
// The export settings read back from the user defaults: the background index is
// bounded by the presets there are, not by a count written down elsewhere.
#include "camera/ExportSettings.h"
#include "camera/Backgrounds.h"

#include "base/UserDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zin {
namespace {

namespace fs = std::filesystem;

TEST(ExportSettingsTest, StoredBackgroundIsKeptWithinThePresetsAndClampedBeyond) {
    const auto last = static_cast<std::int64_t>(Backgrounds::presets().size()) - 1;
    ASSERT_GE(last, 1);
    struct Case {
        const char* what;
        std::int64_t stored;
        int expected;
    };
    const Case cases[] = {
        {"the first preset", 0, 0},
        {"the last preset", last, int(last)},
        {"one past the last", last + 1, int(last)},
        {"far past the last", std::int64_t(1) << 40, int(last)},
        {"below the first", -1, 0},
    };
    const fs::path file =
        fs::temp_directory_path() / ("zin-export-settings-" + std::to_string(::getpid()) + ".json");
    for (const Case& c : cases) {
        fs::remove(file);
        {
            UserDefaults defaults(file);
            defaults.setInteger("background", c.stored);
        }
        const UserDefaults again(file);
        ExportSettings expected;
        expected.background = c.expected;
        EXPECT_EQ(storedExportSettings(again), expected) << c.what;
    }
    fs::remove(file);
}

} // namespace
} // namespace zin
