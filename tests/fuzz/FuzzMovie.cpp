// SPDX-License-Identifier: GPL-3.0-or-later
// The movie reader: any bytes as video.mov open as an asset or fail with MediaError, and
// an asset that opens gives its first few pictures and sound buffers or a failed
// reader, never more. Pictures larger than 4096x4096 are not decoded: the product
// records nothing that large, and the fuzzer's memory limit is not the finding wanted.
#include "FuzzTarget.h"

#include "media/AssetReader.h"
#include "media/MediaAsset.h"

#include <memory>

namespace {

constexpr int kMaxSide = 4096;
constexpr int kPictures = 3;
constexpr int kSoundBuffers = 8;

void readSome(const zin::MediaAsset& asset) {
    const auto video = asset.loadTracks(zin::MediaType::video);
    if (!video.empty() && video.front().width <= kMaxSide && video.front().height <= kMaxSide) {
        zin::AssetReader reader(asset);
        auto output = std::make_shared<zin::AssetReaderTrackOutput>(video.front());
        reader.add(output);
        if (reader.startReading()) {
            for (int i = 0; i < kPictures; ++i) {
                if (!output->copyNextSampleBuffer()) {
                    break;
                }
            }
            reader.cancelReading();
        }
    }
    const auto audio = asset.loadTracks(zin::MediaType::audio);
    if (!audio.empty()) {
        zin::AssetReader reader(asset);
        auto output = std::make_shared<zin::AssetReaderAudioMixOutput>(audio);
        reader.add(output);
        if (reader.startReading()) {
            for (int i = 0; i < kSoundBuffers; ++i) {
                if (!output->copyNextSampleBuffer()) {
                    break;
                }
            }
            reader.cancelReading();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = zin::fuzz::scratchFolder() / "video.mov";
    zin::fuzz::writeFile(file, data, size);
    try {
        const zin::MediaAsset asset(file);
        (void)asset.durationSeconds();
        readSome(asset);
    } catch (const zin::MediaError&) {
        // A file that is no movie, or one the reader refuses: said in the error.
    }
    return 0;
}
