// SPDX-License-Identifier: GPL-3.0-or-later
// The user defaults reader: any bytes as defaults.json give a store whose every getter
// answers, and which writes a file it reads back the same.
#include "FuzzTarget.h"

#include "base/UserDefaults.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = zin::fuzz::scratchFolder() / "defaults";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "defaults.json";
    zin::fuzz::writeFile(file, data, size);
    zin::UserDefaults defaults(file);
    for (const char* key : {"ZinLanguage", "AppleLanguages", "recordSystemAudio", "recordMic",
                            "ZinUpdateNewestSeenBuild", "exportZoom", ""}) {
        (void)defaults.hasObject(key);
        (void)defaults.storedBool(key);
        (void)defaults.boolForKey(key);
        (void)defaults.doubleForKey(key);
        (void)defaults.integerForKey(key);
        (void)defaults.stringForKey(key);
        (void)defaults.stringArrayForKey(key);
    }
    // A store that read the file writes it again on a change; a second store reads the
    // same values.
    defaults.setInteger("zinFuzzMarker", 7);
    const zin::UserDefaults again(file);
    if (again.integerForKey("zinFuzzMarker") != 7 ||
        again.stringForKey("ZinLanguage") != defaults.stringForKey("ZinLanguage") ||
        again.stringArrayForKey("AppleLanguages") != defaults.stringArrayForKey("AppleLanguages")) {
        std::abort();
    }
    return 0;
}
