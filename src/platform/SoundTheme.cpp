/*
 * Plays a named event sound from the freedesktop sound theme on a background queue. Each request
 * looks for a matching file under the XDG data directories, decodes it and streams it to the sound
 * server. When no file matches or playback fails, the X server's bell rings instead, so errors
 * never reach the caller.
 */
#include "platform/SoundTheme.h"

#include "platform/AssetReader.h"
#include "platform/DispatchQueue.h"
#include "platform/MediaAsset.h"
#include "platform/X11Connection.h"

#include <pulse/simple.h>

#include <cstdlib>
#include <memory>
#include <system_error>

namespace zin::SoundTheme {

namespace {

namespace fs = std::filesystem;

struct SimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

// An unset or empty `value` means `fallback`, and empty entries are dropped. For "/a::/b" the
// ranges are 0-2, 3-3 (skipped) and 4-6; `start` then becomes 7, past the size of 6, which ends
// the loop.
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
        const auto x = X11Connection::open();
        xcb_bell(x->get(), 0);
        // xcb_bell only puts the request in the client's output buffer; without the flush it might
        // never reach the server.
        xcb_flush(x->get());
    } catch (const std::exception&) {
        // No display either: nothing to ring.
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
        // Must describe the same layout as `format` above, because the decoded bytes are written
        // to the stream without conversion.
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        int error = 0;
        std::unique_ptr<pa_simple, SimpleFree> stream(
            pa_simple_new(nullptr, "ZinPlio", PA_STREAM_PLAYBACK, nullptr, "complete", &spec,
                          nullptr, nullptr, &error));
        if (!stream) {
            return false;
        }
        while (auto buffer = output->copyNextSampleBuffer()) {
            const auto& audio = buffer->audioBuffer();
            if (audio &&
                pa_simple_write(stream.get(), audio->data(), audio->byteCount(), &error) < 0) {
                return false;
            }
        }
        // Freeing the stream discards whatever the server has not played yet, so the end of the
        // sound would be cut off without this wait.
        return pa_simple_drain(stream.get(), &error) >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// The user's own directory comes first, so in `find` a sound there wins over a system one of the
// same name.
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

// Tries the full name in every directory before shortening it at the last dash:
// "message-new-instant", then "message-new", then "message". An exact match in a late directory
// therefore beats a more general one in an early directory.
std::optional<fs::path> find(std::string_view eventId, const std::vector<fs::path>& dirs) {
    std::string name(eventId);
    while (!name.empty()) {
        for (const fs::path& dir : dirs) {
            for (const char* extension : {".oga", ".ogg", ".wav"}) {
                const fs::path candidate =
                    dir / "sounds" / "freedesktop" / "stereo" / (name + extension);
                // With an error code, a directory that cannot be examined counts as no match
                // instead of throwing.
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
    // The id is copied because the caller's view may be gone by the time the queue runs this.
    queue.async([id = std::string(eventId)] {
        const auto file = find(id, dataDirs());
        if (!file || !playFile(*file)) {
            ringBell();
        }
    });
}

} // namespace zin::SoundTheme
