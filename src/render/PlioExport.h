// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"
#include "base/MediaTime.h"
#include "camera/ExportSettings.h"
#include "media/MediaAsset.h"
#include "media/PixelBuffer.h"
#include "recording/PlioRecording.h"
#include "recording/RecordingEdits.h"
#include "render/PlioRenderer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace zin {

// Writes a recording, rendered with given export settings, into a finished MPEG-4
// movie, and builds the composition through which the editor previews the same
// rendering. A namespace of operations; nothing here keeps state between calls.
namespace PlioExport {

// Output frame rate: output frame i shows the camera path at i / 60 s and is
// presented at i / 60 s.
inline constexpr std::int32_t exportFPS = 60;

// The encoder's frame threads and lookahead (pictures) of an export. The encoder holds
// most of an export's memory, about 10 MB a picture in flight at 1080 x 1920: x264's
// own choices (one and a half threads a core, the preset's lookahead of 20 and a
// lookahead per thread) held 300 MB of them. Each picture of lookahead is another
// 10 MB at 1080 x 1920 (x264 alone on two cores: 182 MB at 4, 192 MB at 5), for 0.15 dB
// of SSIM on a screen recording. bench/export compares the export with x264 alone at
// these settings. Threads: one a core this process may run on (its CPU affinity), at
// most 16, and the lookahead in the thread that hands pictures over. A lookahead thread
// of x264's own (sync-lookahead=2) makes the export 4 % faster for 13 MB, but x264
// alone gains more from it than the export (our decoding and composing no longer hide
// in its idle time), and with the normal B-pyramid a 5-minute export then peaked above
// 250 MB; see docs/export-encoder.md. A third frame thread would be faster still, for 20 MB.
int exportEncoderThreads();
inline constexpr int kExportEncoderLookahead = 4;
inline constexpr int kExportEncoderLookaheadThreadFrames = 0;
// The export's x264 options over the offline preset (faster), chosen on bench/export's
// two fixtures at 1080 x 1920 60 fps on 2 cores (tables in docs/export-encoder.md): about
// half the encoding time of faster alone, for 0.2 dB of SSIM on a desktop recording
// (0.6 dB on ffmpeg's testsrc2, detail and motion in every picture).
// - Sub-pel refinement 2 instead of 4 is the largest saving and the largest loss.
// - Partitions: no intra 8x8 prediction in P and B pictures gains 0.15 dB on screen
//   text at this rate for less time (the 8x8 transform stays: it is what makes the
//   stream High profile); no 8x8 B-partitions saves another seventh of the time for
//   0.3 dB; the diamond motion search costs nothing measurable on screen content, where
//   motion is scrolling and the camera's glide.
// - Trellis quantisation and weighted prediction cost time and gain nothing here;
//   fixed B-frames instead of x264's fast adaptive choice gain 0.16 dB.
// - At little or no cost, adaptive quantisation with its dark-scene bias (aq-mode 3),
//   a slightly stronger deblocking filter (1,1), a third reference picture and a
//   flatter rate curve (qcomp 0.3: screen content's still stretches take fewer bits,
//   its moving ones more) pay back 0.35 dB together.
// - A strictly hierarchical B-pyramid (P pictures do not refer to the middle B picture)
//   and no weighted bi-prediction: 4 % less time and 12 MB less at the peak for 0.03 dB.
// The recorder does not use them.
inline constexpr const char* kExportEncoderOptions =
    "subme=2:trellis=0:weightp=0:b-adapt=0:partitions=i4x4,p8x8:me=dia:aq-mode=3:deblock=1,1:"
    "ref=3:qcomp=0.3:b-pyramid=strict:weightb=0";

// Average video bit rate in bit/s for a W x H output: W * H * 60 * 0.12 truncated,
// clamped to [8,000,000, 40,000,000].
std::int64_t averageBitRate(int width, int height);

// Output frames of a movie lasting `durationSeconds`: max(round(duration * 60), 1),
// halves away from zero. A duration that is negative or not finite counts as 0.
std::int64_t frameCount(double durationSeconds);

// Called with the fraction done, 0...1: 0.0 first, then every 15 output frames, 1.0
// last (only when the export succeeded). Called on the exporting thread.
using Progress = std::function<void(double fraction)>;

// Exports `recording` with `settings` to `to`: H.264 High at 60 frames a second, the
// canvas size of the settings' format, BT.709, a key frame at least every 120 frames,
// the movie index first; one AAC stereo track mixing the recording's audio tracks
// the settings select, when there is any.
//
// Blocking, for seconds to minutes: call it off the UI thread. It cannot be
// cancelled. Decoding, rendering and encoding run on threads of their own; the calling
// thread renders.
//
// Takes the recording by value and lets go of its cursor samples once the camera is
// planned (a long recording's are megabytes, held for nothing while it encodes): a
// caller done with its recording moves it in.
//
// The movie is written next to `to` under a hidden temporary name and renamed onto
// `to` once complete, so a file already at `to` is replaced only by a finished movie:
// on any failure it is left as it was, and nothing of the failed export remains.
//
// Throws:
//  - PlioError "Video không có hình." (through L) when the movie has no video track,
//    its tracks cannot be loaded, or the video track yields no frame;
//  - PlioError with the writer's error text, else the video reader's, else
//    "Xuất video không thành công." when a reader or the writer fails to start, the
//    writer fails while writing or finishing, a reader fails part way, or the writer
//    stops taking frames before the last one;
//  - PlioError "Xuất video không thành công." when `to` is the recording's own
//    video.mov, track.json or edits.json (nothing is written);
//  - MediaError when the reader or the writer cannot be created (for example the
//    destination folder does not exist), std::filesystem::filesystem_error when the
//    finished movie cannot be moved onto `to`;
//  - std::invalid_argument from the renderer for a recording under 2 px wide or high,
//    std::bad_alloc when memory runs out.
void exportMovie(PlioRecording recording, const ExportSettings& settings,
                 const std::filesystem::path& to, const Progress& progress);

// The same with the user's edits of the recording, first fitted to it
// (RecordingEdits::fitted with editLimits(recording.duration)). Hand-set zooms replace
// the automatic ones. A trim [S, E] exports frameCount(E - S) frames, output frame k
// showing recording time S + k / 60: the camera is still planned over the whole
// recording, so that frame is the one the whole export shows at that time. The sound
// is cut at the same times, to the sample: output time u plays recording time S + u.
// With empty edits, the same movie as the overload above. Same errors.
void exportMovie(PlioRecording recording, const ExportSettings& settings,
                 const RecordingEdits& edits, const std::filesystem::path& to,
                 const Progress& progress);

// The work of exportMovie with a renderer already built (at output scale 1: the movie
// has the renderer's output size) and the audio tracks already chosen (track IDs of
// recording.videoURL's audio tracks, mixed in the movie's order). Reports progress up
// to the last frame but not the final 1.0. Same errors.
void render(const PlioRecording& recording, const PlioRenderer& renderer,
            std::span<const std::int32_t> audioIDs, const std::filesystem::path& to,
            const Progress& progress);
// The same for the part `trim` of the recording (none: all of it), which must lie
// within [0, recording.duration] with start < end (RecordingEdits::fitted makes it so;
// std::invalid_argument otherwise, before anything is opened). A trim starting after 0
// reads the movie from there: the movie's first picture is decoded once more first, to
// place recording time 0.
void render(const PlioRecording& recording, const PlioRenderer& renderer,
            std::span<const std::int32_t> audioIDs, const std::optional<Trim>& trim,
            const std::filesystem::path& to, const Progress& progress);

// Per-frame rendering for a player (the editor's preview): the renderer's output for a
// composition time over the recorded frame shown at that time. The renderer may be
// built with a preview scale; the composition renders at its output size.
//
// Immutable after construction; every method may run on any thread at once.
class Composition {
public:
    // Throws std::invalid_argument for a null renderer.
    explicit Composition(std::shared_ptr<const PlioRenderer> renderer);

    // Pixel size of every frame: the renderer's output size.
    Size renderSize() const { return m_renderer->outputSize(); }
    // 1 / 60 s.
    MediaTime frameDuration() const { return MediaTime::make(1, exportFPS); }
    const PlioRenderer& renderer() const { return *m_renderer; }

    // Renders the frame at `compositionSeconds` over `source` (any size, BGRA) into
    // `dest`, which must have renderSize(). Throws std::invalid_argument otherwise.
    void render(double compositionSeconds, const PixelBuffer& source, PixelBuffer& dest) const;
    // The same into a new buffer of renderSize() from the composition's own pool
    // (buffers return to it when released).
    std::shared_ptr<PixelBuffer> frame(double compositionSeconds, const PixelBuffer& source) const;
    // The same for a plan already made with renderer().plan() for `source`'s size (the
    // preview makes it first to see whether the frame before can be shown again).
    std::shared_ptr<PixelBuffer> frame(const FramePlan& plan, const PixelBuffer& source) const;

private:
    std::shared_ptr<const PlioRenderer> m_renderer;
    std::shared_ptr<PixelBufferPool> m_pool;
};

// The composition of `renderer`: render size = the renderer's output size, frame
// duration 1/60 s.
Composition makeComposition(std::shared_ptr<const PlioRenderer> renderer);

} // namespace PlioExport

} // namespace zin
