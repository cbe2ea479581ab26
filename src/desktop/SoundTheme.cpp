// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/SoundTheme.h"

#include "base/DispatchQueue.h"
#include "capture/source/AudioCapture.h"
#include "capture/source/OwnPlayback.h"
#include "capture/source/ScreenCaptureBackend.h"
#include "media/AssetReader.h"
#include "media/MediaAsset.h"

#include <cstdlib>
#include <memory>
#include <system_error>

namespace zin::SoundTheme {

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> splitDirs(const char* value, const char* fallback) {
    const std::string list = value != nullptr && *value != '\0' ? value : fallback;
    std::vector<fs::path> dirs;
    std::string::size_type start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        if (end > start) {
            dirs.emplace_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return dirs;
}

void ringBell() {
    try {
        ScreenCaptureBackend::shared().ringBell();
    } catch (const std::exception&) {
        // No backend either: nothing to ring.
    }
}

// Decodes the whole file to 48 kHz stereo and writes it to a playback stream, then
// waits until the server has played it. False when nothing could be played.
bool playFile(const fs::path& file) {
    try {
        const MediaAsset asset(file);
        const AudioStreamFormat format{AudioSampleFormat::int16, 48000, 2};
        auto output =
            std::make_shared<AssetReaderAudioMixOutput>(asset.loadTracks(MediaType::audio), format);
        AssetReader reader(asset);
        reader.add(output);
        if (!reader.startReading()) {
            return false;
        }
        // A theme sound lasts a second or two; a longer file is cut rather than held whole.
        constexpr std::size_t kMaxSamples = 48000 * 2 * 30;
        std::vector<std::int16_t> samples;
        while (auto buffer = output->copyNextSampleBuffer()) {
            if (samples.size() >= kMaxSamples) {
                break;
            }
            if (const auto& audio = buffer->audioBuffer()) {
                const auto* first = reinterpret_cast<const std::int16_t*>(audio->data());
                samples.insert(samples.end(), first, first + audio->byteCount() / 2);
            }
        }
        return SoundServer::shared().play(samples);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::vector<fs::path> dataDirs() {
    std::vector<fs::path> dirs;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && *home != '\0') {
        dirs.emplace_back(home);
    } else if (const char* user = std::getenv("HOME"); user != nullptr && *user != '\0') {
        dirs.push_back(fs::path(user) / ".local" / "share");
    }
    for (auto& dir : splitDirs(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
        dirs.push_back(std::move(dir));
    }
    return dirs;
}

std::optional<fs::path> find(std::string_view eventId, const std::vector<fs::path>& dirs) {
    std::string name(eventId);
    while (!name.empty()) {
        for (const fs::path& dir : dirs) {
            for (const char* extension : {".oga", ".ogg", ".wav"}) {
                const fs::path candidate =
                    dir / "sounds" / "freedesktop" / "stereo" / (name + extension);
                std::error_code ec;
                if (fs::is_regular_file(candidate, ec)) {
                    return candidate;
                }
            }
        }
        const auto dash = name.rfind('-');
        name = dash == std::string::npos ? std::string() : name.substr(0, dash);
    }
    return std::nullopt;
}

void play(std::string_view eventId) {
    // One queue for the life of the process: sounds play one after another and the
    // caller, usually the main thread, never waits for the sound server.
    static DispatchQueue queue("zin.plio.sound");
    queue.async([id = std::string(eventId)] {
        if (OwnPlayback::held()) {
            return; // a recording takes the computer's sound: not even the bell
        }
        const auto file = find(id, dataDirs());
        if (!file || !playFile(*file)) {
            ringBell();
        }
    });
}

} // namespace zin::SoundTheme
