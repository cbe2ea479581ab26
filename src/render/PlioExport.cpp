// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/PlioExport.h"

#include "base/Log.h"
#include "i18n/L.h"
#include "media/AssetReader.h"
#include "media/MovieWriter.h"
#include "media/PictureConverter.h"
#include "media/SharedDemuxer.h"
#include "recording/PlioError.h"
#include "recording/RecordingFolder.h"
#include "render/ExportAudioPump.h"
#include "render/ExportDecoder.h"
#include "render/ExportDestination.h"
#include "render/ExportFrameConverter.h"
#include "render/LastFrame.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zin::PlioExport {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMinBitRate = 8'000'000;
constexpr std::int64_t kMaxBitRate = 40'000'000;
constexpr int kMaxKeyFrameInterval = 120; // frames
constexpr int kAudioSampleRate = 48000;
constexpr int kAudioChannels = 2;
constexpr std::int64_t kAudioBitRate = 192'000;
constexpr int kProgressEvery = 15; // frames
// A trim's start on the movie's timeline is rounded to a microsecond, far below the
// slack below.
constexpr std::int32_t kTrimTimescale = 1'000'000;

// A source frame counts as shown at an output time up to this much before its own.
constexpr double kFrameTimeSlack = 0.0005; // seconds
// How long the last recorded frame may still be shown once the movie has no more. A
// recording holds a frame at least every 50 ms up to its end, so this is only ever
// reached by a header that claims more than the streams hold (a damaged file): the
// export then ends with the real content instead of repeating one frame for hours.
constexpr double kLastFrameHoldSeconds = 1.0;

ImageView viewOf(const PixelBuffer& buffer) {
    return ImageView{buffer.baseAddress(), buffer.width(), buffer.height(), buffer.bytesPerRow()};
}

MutableImageView mutableViewOf(PixelBuffer& buffer) {
    return MutableImageView{buffer.baseAddress(), buffer.width(), buffer.height(),
                            buffer.bytesPerRow()};
}

std::string failureText(const std::optional<MediaError>& first,
                        const std::optional<MediaError>& second) {
    if (first) {
        return userMessage(*first);
    }
    if (second) {
        return userMessage(*second);
    }
    return L("Xuất video không thành công.");
}

// Cancels a writer that has not reached a normal end, so that nothing is finished
// (and written out) for an export that already failed.
class CancelUnlessFinished {
public:
    explicit CancelUnlessFinished(MovieWriter& writer)
        : m_writer(writer) {}
    ~CancelUnlessFinished() {
        if (m_armed) {
            m_writer.cancelWriting();
        }
    }
    CancelUnlessFinished(const CancelUnlessFinished&) = delete;
    CancelUnlessFinished& operator=(const CancelUnlessFinished&) = delete;
    void disarm() { m_armed = false; }

private:
    MovieWriter& m_writer;
    bool m_armed = true;
};

// The recording's movie, loaded for its picture and for its sound apart, so that sound
// that cannot be read leaves the picture to export.
struct ExportSources {
    std::optional<MediaAsset> videoAsset;
    std::optional<AssetTrack> videoTrack; // none: the movie has no picture to export
    std::optional<MediaAsset> audioAsset;
    std::vector<AssetTrack> audioTracks; // the chosen ones, in the movie's order
};

// A movie whose tracks cannot be read has no video track; one whose audio cannot be read
// has no audio tracks, and is exported without sound.
ExportSources openSources(const fs::path& movie, std::span<const std::int32_t> audioIDs) {
    ExportSources sources;
    try {
        sources.videoAsset.emplace(movie);
        const std::vector<AssetTrack> tracks = sources.videoAsset->loadTracks(MediaType::video);
        if (!tracks.empty()) {
            sources.videoTrack = tracks.front();
        }
    } catch (const MediaError&) {
        sources.videoTrack.reset();
    }
    if (!audioIDs.empty()) {
        try {
            sources.audioAsset.emplace(movie);
            for (const AssetTrack& track : sources.audioAsset->loadTracks(MediaType::audio)) {
                if (std::find(audioIDs.begin(), audioIDs.end(), track.trackID) != audioIDs.end()) {
                    sources.audioTracks.push_back(track);
                }
            }
        } catch (const MediaError&) {
            sources.audioTracks.clear();
        }
    }
    return sources;
}

// Refuses a destination in a folder that does not exist (the writer refuses it too, but
// would name the working file) and one that is the recording's own movie, track or
// edits: the finished movie replaces the file at `to`, never the recording it is made
// from.
// The rest of what a destination must be (a file in a folder that exists) is checked
// by ExportDestination.
void checkDestination(const PlioRecording& recording, const fs::path& to) {
    for (const fs::path& recorded : {recording.videoURL, RecordingFolder::track(recording.folder),
                                     RecordingFolder::edits(recording.folder)}) {
        std::error_code sameError;
        if (fs::equivalent(to, recorded, sameError)) {
            throw PlioError(L("Không thể xuất đè lên tệp của chính bản quay “%@”.", to.string()));
        }
    }
}

} // namespace

int exportEncoderThreads() {
    // One frame thread a core: x264's own choice of one and a half held a third more
    // pictures in flight for no gain in time on a machine whose cores are busy anyway.
    // The cores are the ones this process may run on (a container's or taskset's CPU
    // set), not all the machine has: 15 frame threads on 2 usable cores held 15
    // pictures in flight for nothing.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    return static_cast<int>(std::clamp(cores, 1U, 16U));
}

namespace {

std::shared_ptr<MovieWriterInput> makeVideoInput(int width, int height) {
    auto input = MovieWriterInput::video(VideoOutputSettings{
        .width = width,
        .height = height,
        .averageBitRate = averageBitRate(width, height),
        .maxKeyFrameInterval = kMaxKeyFrameInterval,
        .maxKeyFrameIntervalDuration = 0,
        .expectedSourceFrameRate = exportFPS,
        .encoderPreset = {},
        .encoderThreads = exportEncoderThreads(),
        .lookaheadFrames = kExportEncoderLookahead,
        .lookaheadThreadFrames = kExportEncoderLookaheadThreadFrames,
        .encoderOptions = kExportEncoderOptions,
    });
    input->setExpectsMediaDataInRealTime(false);
    return input;
}

// The export's sound, when the movie has any to mix: a reader of the chosen tracks mixed
// into one, the writer's audio input, and the pump between them (made once the video's
// start time is known). Members are declared in the order they must be made and, in
// reverse, released.
struct ExportSound {
    std::optional<AssetReader> reader;
    std::shared_ptr<AssetReaderAudioMixOutput> output;
    std::shared_ptr<MovieWriterInput> input;
    std::unique_ptr<ExportAudioPump> pump;

    // Reads `tracks` of `asset` mixed into a new audio input of `writer`, through
    // `demuxer` if there is one.
    void attach(const MediaAsset& asset, const std::shared_ptr<SharedDemuxer>& demuxer,
                const std::vector<AssetTrack>& tracks, MovieWriter& writer) {
        if (demuxer) {
            reader.emplace(asset, demuxer);
        } else {
            reader.emplace(asset);
        }
        output = std::make_shared<AssetReaderAudioMixOutput>(
            tracks, AudioStreamFormat{AudioSampleFormat::int16, kAudioSampleRate, kAudioChannels});
        reader->add(output);
        input = MovieWriterInput::audio(AudioOutputSettings{
            .sampleRate = kAudioSampleRate, .channels = kAudioChannels, .bitRate = kAudioBitRate});
        input->setExpectsMediaDataInRealTime(false);
        writer.add(input);
    }
};

// The recorded picture as the renderer reads it, BGRA: a picture the reader kept as the
// decoder's I420 is converted into a buffer of its own when a frame is rendered from it,
// only where that frame reads it (PlioRenderer::sourceArea; the vertical card shows
// about half of a landscape recording), and again, with what it had, when a later frame
// of the same picture reads beyond that. The buffer holds only that part (the renderer
// takes parts), and grows to the largest part asked for: one BGRA copy of part of a
// recorded picture is alive instead of one whole picture for every picture decoded ahead.
class RecordedPicture {
public:
    PlioRenderer::SourcePart bgra(const std::shared_ptr<PixelBuffer>& picture,
                                  const PlioRenderer::Area& area) {
        if (picture->format() == PixelBuffer::Format::bgra) {
            return {viewOf(*picture), 0, 0};
        }
        const bool same = m_convertedFrom.lock() == picture;
        if (!same || !m_converted.contains(area)) {
            const PixelArea needed = same ? area.united(m_converted) : area;
            // Room for the part, grown as the converter grows it (to 16 columns and even
            // rows at both ends); kept as large as the largest part so far.
            const int width = std::clamp(needed.x1 - needed.x0 + 32, 1, picture->width());
            const int height = std::clamp(needed.y1 - needed.y0 + 2, 1, picture->height());
            if (!m_bgra || m_bgra->width() < width || m_bgra->height() < height) {
                const int w = std::max(width, m_bgra ? m_bgra->width() : 0);
                const int h = std::max(height, m_bgra ? m_bgra->height() : 0);
                m_bgra.reset(); // the old buffer goes before the new one is made
                m_bgra = PixelBuffer::create(w, h);
            }
            m_converted = m_converter.convertPart(*picture, *m_bgra, needed.x0, needed.y0,
                                                  needed.x1, needed.y1);
            m_convertedFrom = picture;
        }
        // A plan that draws no picture reads none: any pixel stands for it.
        const int width = std::max(m_converted.x1 - m_converted.x0, 1);
        const int height = std::max(m_converted.y1 - m_converted.y0, 1);
        return {ImageView{m_bgra->baseAddress(), width, height, m_bgra->bytesPerRow()},
                m_converted.x0, m_converted.y0};
    }

private:
    PictureConverter m_converter;
    std::shared_ptr<PixelBuffer> m_bgra;
    std::weak_ptr<PixelBuffer> m_convertedFrom;
    PixelArea m_converted; // of m_convertedFrom, at least
};

// Renders output frames 0 ..< frames, frame i showing recording time start + i / 60,
// over the recorded frames `decoder` yields, from `current` (the first: the one on
// screen at `start`, recording time 0 being the movie's first frame at `videoStart`)
// and `upcoming` on, and appends them. False when the loop stopped before the last
// frame: the writer refused one. `afterFirstFrame` (if any) runs once the canvas holds
// the first frame: from then on only PlioRenderer::renderChanging draws into it.
bool appendFrames(const PlioRenderer& renderer, const std::function<void()>& afterFirstFrame,
                  ExportDecoder& decoder, std::optional<SampleBuffer> current,
                  std::optional<SampleBuffer> upcoming, MediaTime videoStart, double start,
                  std::int64_t frames, PixelBufferAdaptor& adaptor, const Progress& progress) {
    LastFrame<std::shared_ptr<PixelBuffer>> lastFrame(
        LastFrame<std::shared_ptr<PixelBuffer>>::Pictures::alike);
    // Frames are composed in one BGRA canvas and handed to the encoder as I420. After
    // the first frame the canvas keeps the background, and only the changing area is
    // composed and converted again.
    const Size size = renderer.outputSize();
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    const std::shared_ptr<PixelBuffer> canvas = PixelBuffer::create(width, height);
    bool canvasHoldsAFrame = false;
    ExportFrameConverter toEncoder(width, height, renderer.changingArea());
    RecordedPicture recorded;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = start + static_cast<double>(i) / exportFPS;
        // The latest recorded frame not later than t: frames repeat across gaps in
        // the recording and are skipped where it is denser than 60 a second.
        while (upcoming &&
               (upcoming->presentationTimeStamp() - videoStart).seconds() <= t + kFrameTimeSlack) {
            current = std::move(upcoming);
            upcoming = decoder.next();
        }
        if (!upcoming &&
            t > (current->presentationTimeStamp() - videoStart).seconds() + kLastFrameHoldSeconds) {
            break;
        }
        const std::shared_ptr<PixelBuffer>& source = current->imageBuffer();
        if (!source) {
            continue;
        }
        FramePlan plan = renderer.plan(
            t, Size{static_cast<double>(source->width()), static_cast<double>(source->height())});
        // When nothing visible changed, the frame before is this one too.
        const std::shared_ptr<PixelBuffer>* reused = lastFrame.reusable(source, plan);
        std::shared_ptr<PixelBuffer> output = reused ? *reused : nullptr;
        if (!output) {
            const PlioRenderer::SourcePart pixels =
                recorded.bgra(source, renderer.sourceArea(plan));
            if (canvasHoldsAFrame) {
                renderer.renderChanging(plan, pixels, mutableViewOf(*canvas));
            } else {
                renderer.render(plan, pixels, mutableViewOf(*canvas));
                canvasHoldsAFrame = true;
                if (afterFirstFrame) {
                    afterFirstFrame();
                }
            }
            output = toEncoder.convert(*canvas);
            lastFrame.remember(source, std::move(plan), output);
        }
        // A non-real-time input takes the frame as soon as the encoder has room, and
        // refuses it once the writer has stopped writing.
        if (!adaptor.append(std::move(output), MediaTime::make(i, exportFPS))) {
            return false;
        }
        if (i % kProgressEvery == 0 && progress) {
            progress(static_cast<double>(i) / static_cast<double>(frames));
        }
    }
    return true;
}

// The presentation time of the movie's first picture, which is recording time 0 (and
// output time 0 of a whole export): a reader of its own decodes that one picture.
// Throws PlioError as the export's own reader would fail.
MediaTime firstFrameTime(const MediaAsset& asset, const AssetTrack& track) {
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderTrackOutput>(track);
    output->setDecodingThreads(1);
    reader.add(output);
    if (!reader.startReading()) {
        throw PlioError(failureText(std::nullopt, reader.error()));
    }
    const std::optional<SampleBuffer> first = output->copyNextSampleBuffer();
    const std::optional<MediaError> error = reader.error();
    reader.cancelReading();
    if (!first) {
        throw PlioError(error ? failureText(std::nullopt, error) : L("Video không có hình."));
    }
    return first->presentationTimeStamp();
}

// While the writer still writes, a reader that failed part way or a writer that stopped
// taking frames would leave a movie that looks complete but is not: throws then. Waits
// for the sound to be handed over before asking its reader.
void throwIfIncomplete(const MovieWriter& writer, bool videoFailed, const AssetReader& videoReader,
                       bool handedOver, ExportSound& sound) {
    const auto stillWriting = [&] { return writer.status() == MovieWriter::Status::writing; };
    if (!stillWriting()) {
        return;
    }
    if (videoFailed) {
        throw PlioError(failureText(videoReader.error(), std::nullopt));
    }
    if (!handedOver) {
        throw PlioError(L("Xuất video không thành công."));
    }
    if (sound.pump) {
        sound.pump->waitUntilDone(stillWriting);
    }
    if (sound.reader && sound.reader->status() == AssetReader::Status::failed) {
        throw PlioError(failureText(sound.reader->error(), std::nullopt));
    }
}

} // namespace

std::int64_t averageBitRate(int width, int height) {
    const double bits = std::trunc(static_cast<double>(width) * height * exportFPS * 0.12);
    return static_cast<std::int64_t>(
        std::clamp(bits, static_cast<double>(kMinBitRate), static_cast<double>(kMaxBitRate)));
}

std::int64_t frameCount(double durationSeconds) {
    const double frames = durationSeconds * exportFPS;
    if (!(frames >= 1)) {
        return 1; // also NaN and negative durations
    }
    // A finite duration of any real movie fits easily; an infinite one does not.
    return static_cast<std::int64_t>(std::round(std::min(frames, 0x1p62)));
}

namespace {

void logSettings(const ExportSettings& settings) {
    qCInfo(lcRender,
           "export settings: format %s, auto zoom %d, zoom %.2f, cursor %d, clicks %d, "
           "background %d, system audio %d, mic audio %d",
           std::string(rawValue(settings.format)).c_str(), settings.autoZoom, settings.zoom,
           settings.showCursor, settings.showClicks, settings.background, settings.systemAudio,
           settings.micAudio);
}

} // namespace

namespace {

// render() with `afterFirstFrame` run once the first frame is in the canvas (see
// appendFrames): an owner of the renderer lets go there of what later frames do not need.
void renderMovie(const PlioRecording& recording, const PlioRenderer& renderer,
                 const std::function<void()>& afterFirstFrame,
                 std::span<const std::int32_t> audioIDs, const std::optional<Trim>& trim,
                 const fs::path& to, const Progress& progress);

// The renderer has taken what it needs of the cursor samples (the planned camera, the
// press times); the export reads nothing else of them.
void releaseSamples(PlioRecording& recording) {
    std::vector<CursorSample>().swap(recording.track.samples);
}

// The renderer's background outside the card is read by the first frame only.
std::function<void()> cutBackground(PlioRenderer& renderer) {
    return [&renderer] { renderer.keepChangingBackgroundOnly(); };
}

} // namespace

void exportMovie(PlioRecording recording, const ExportSettings& settings, const fs::path& to,
                 const Progress& progress) {
    logSettings(settings);
    PlioRenderer renderer(recording.size, recording.track, settings);
    releaseSamples(recording);
    const std::vector<std::int32_t> audioIDs = audioTrackIDs(recording, settings);
    renderMovie(recording, renderer, cutBackground(renderer), audioIDs, std::nullopt, to, progress);
    if (progress) {
        progress(1.0);
    }
}

void exportMovie(PlioRecording recording, const ExportSettings& settings,
                 const RecordingEdits& edits, const fs::path& to, const Progress& progress) {
    logSettings(settings);
    const RecordingEdits fitted = edits.fitted(editLimits(recording.duration));
    PlioRenderer renderer(recording.size, recording.track, settings, fitted);
    releaseSamples(recording);
    const std::vector<std::int32_t> audioIDs = audioTrackIDs(recording, settings);
    renderMovie(recording, renderer, cutBackground(renderer), audioIDs, fitted.trim, to, progress);
    if (progress) {
        progress(1.0);
    }
}

void render(const PlioRecording& recording, const PlioRenderer& renderer,
            std::span<const std::int32_t> audioIDs, const fs::path& to, const Progress& progress) {
    render(recording, renderer, audioIDs, std::nullopt, to, progress);
}

void render(const PlioRecording& recording, const PlioRenderer& renderer,
            std::span<const std::int32_t> audioIDs, const std::optional<Trim>& trim,
            const fs::path& to, const Progress& progress) {
    renderMovie(recording, renderer, {}, audioIDs, trim, to, progress);
}

namespace {

void renderMovie(const PlioRecording& recording, const PlioRenderer& renderer,
                 const std::function<void()>& afterFirstFrame,
                 std::span<const std::int32_t> audioIDs, const std::optional<Trim>& trim,
                 const fs::path& to, const Progress& progress) {
    if (trim && !(trim->start >= 0 && trim->start < trim->end && trim->end <= recording.duration)) {
        throw std::invalid_argument("PlioExport::render: the trim does not lie in the recording");
    }
    const ExportSources sources = openSources(recording.videoURL, audioIDs);
    if (!sources.videoTrack) {
        throw PlioError(L("Video không có hình."));
    }

    // Output frame 0 shows recording time `start`.
    const double start = trim ? trim->start : 0.0;
    // Read from its start, the recording is read through one demuxer: its picture and
    // its sound then hold one index of the movie (every track's samples) instead of one
    // a track, which in a long recording is what grows with its length. A later start
    // moves each reader on its own.
    std::shared_ptr<SharedDemuxer> demuxer;
    if (start <= 0 && !sources.audioTracks.empty()) {
        try {
            demuxer = std::make_shared<SharedDemuxer>(recording.videoURL);
        } catch (const MediaError&) {
            demuxer.reset(); // the readers' own opening says what is wrong
        }
    }
    AssetReader videoReader =
        demuxer ? AssetReader(*sources.videoAsset, demuxer) : AssetReader(*sources.videoAsset);
    auto videoOutput = std::make_shared<AssetReaderTrackOutput>(*sources.videoTrack);
    // One decoding thread reads a recording many times faster than x264 encodes the
    // export; more would only hold more pictures.
    videoOutput->setDecodingThreads(1);
    videoOutput->setKeepsRecordedPictures(true);
    videoReader.add(videoOutput);

    checkDestination(recording, to);
    ExportDestination destination(to);

    const Size size = renderer.outputSize();
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);

    // Declared before the writer: the pump's queue must outlive the writer's inputs.
    ExportSound sound;

    MovieWriter writer(destination.workingFile(), MovieFileType::mpeg4);
    writer.setShouldOptimizeForNetworkUse(true);
    const std::shared_ptr<MovieWriterInput> videoInput = makeVideoInput(width, height);
    PixelBufferAdaptor adaptor(videoInput, width, height);
    writer.add(videoInput);
    if (!sources.audioTracks.empty()) {
        sound.attach(*sources.audioAsset, demuxer, sources.audioTracks, writer);
    }
    CancelUnlessFinished cancelOnFailure(writer);

    const std::int64_t frames = frameCount(trim ? trim->end - trim->start : recording.duration);
    // A trim that starts later reads the movie from there. Recording time 0 is the first
    // picture, so its time is found first; the sound is read from the same time exactly,
    // to the sample, and moved onto the output's timeline by exactly as much.
    std::optional<MediaTime> trimmedVideoStart;
    std::optional<MediaTime> soundStart;
    if (start > 0) {
        trimmedVideoStart = firstFrameTime(*sources.videoAsset, *sources.videoTrack);
        const MediaTime from = *trimmedVideoStart + MediaTime::fromSeconds(start, kTrimTimescale);
        // To the movie's end rather than the trim's: the frame after the last one shown
        // is what tells the loop that one is still on screen.
        videoReader.setTimeRange(MediaTimeRange{.start = from, .duration = MediaTime::invalid()});
        if (sound.reader) {
            soundStart = from.convertScale(kAudioSampleRate);
            sound.reader->setTimeRange(
                MediaTimeRange{.start = *soundStart,
                               .duration = MediaTime::make(frames * (kAudioSampleRate / exportFPS),
                                                           kAudioSampleRate)});
        }
    }

    const bool started = videoReader.startReading() &&
                         (!sound.reader || sound.reader->startReading()) && writer.startWriting();
    if (!started) {
        throw PlioError(failureText(writer.error(), videoReader.error()));
    }
    writer.startSession(MediaTime::zero());

    qCInfo(lcRender, "exporting %dx%d, %lld frames from %.3f s, %zu sound track(s), to %s", width,
           height, static_cast<long long>(frames), start, sources.audioTracks.size(),
           to.string().c_str());
    const auto began = std::chrono::steady_clock::now();
    bool handedOver = true;
    {
        // One picture decoded ahead: decoding a recorded frame takes a fraction of the
        // time x264 needs for the two output frames it is shown in, and each one queued
        // holds 3 MB (a 1080p picture as the decoder made it).
        ExportDecoder decoder(videoOutput, 1);
        std::optional<SampleBuffer> current = decoder.next();
        if (!current) {
            throw PlioError(L("Video không có hình."));
        }
        // Recording time zero is the first recorded frame; audio is moved to match.
        const MediaTime videoStart = trimmedVideoStart.value_or(current->presentationTimeStamp());
        std::optional<SampleBuffer> upcoming = decoder.next();
        if (sound.input) {
            // The sound ends with the last frame's display time, frames / 60.
            const MediaTime end = MediaTime::make(frames, exportFPS);
            sound.pump =
                soundStart
                    ? std::make_unique<ExportAudioPump>(sound.output, sound.input, *soundStart, end,
                                                        ExportAudioPump::Shift::exact)
                    : std::make_unique<ExportAudioPump>(sound.output, sound.input, videoStart, end);
            sound.pump->start();
        }
        handedOver =
            appendFrames(renderer, afterFirstFrame, decoder, std::move(current),
                         std::move(upcoming), videoStart, start, frames, adaptor, progress);
    }
    const bool videoFailed = videoReader.status() == AssetReader::Status::failed;
    videoReader.cancelReading();
    videoInput->markAsFinished();

    throwIfIncomplete(writer, videoFailed, videoReader, handedOver, sound);
    if (sound.reader) {
        sound.reader->cancelReading();
    }
    writer.endSession(MediaTime::make(frames, exportFPS));
    cancelOnFailure.disarm();
    if (writer.finishWritingAndWait() != MovieWriter::Status::completed) {
        throw PlioError(failureText(writer.error(), std::nullopt));
    }
    destination.commit();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    qCInfo(lcRender, "exported %lld frames in %.2f s (%.1f frames a second)",
           static_cast<long long>(frames), seconds, seconds > 0 ? double(frames) / seconds : 0.0);
}

} // namespace

Composition::Composition(std::shared_ptr<const PlioRenderer> renderer)
    : m_renderer(std::move(renderer)) {
    if (!m_renderer) {
        throw std::invalid_argument("PlioExport::Composition: no renderer");
    }
    const Size size = m_renderer->outputSize();
    m_pool = std::make_shared<PixelBufferPool>(static_cast<int>(size.width),
                                               static_cast<int>(size.height));
}

void Composition::render(double compositionSeconds, const PixelBuffer& source,
                         PixelBuffer& dest) const {
    m_renderer->render(compositionSeconds, viewOf(source), mutableViewOf(dest));
}

std::shared_ptr<PixelBuffer> Composition::frame(double compositionSeconds,
                                                const PixelBuffer& source) const {
    std::shared_ptr<PixelBuffer> dest = m_pool->createPixelBuffer();
    render(compositionSeconds, source, *dest);
    return dest;
}

std::shared_ptr<PixelBuffer> Composition::frame(const FramePlan& plan,
                                                const PixelBuffer& source) const {
    std::shared_ptr<PixelBuffer> dest = m_pool->createPixelBuffer();
    m_renderer->render(plan, viewOf(source), mutableViewOf(*dest));
    return dest;
}

Composition makeComposition(std::shared_ptr<const PlioRenderer> renderer) {
    return Composition(std::move(renderer));
}

} // namespace zin::PlioExport
