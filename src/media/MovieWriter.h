// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/MediaTime.h"
#include "media/MediaAsset.h"
#include "media/PixelBuffer.h"
#include "media/SampleBuffer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zin {

class DispatchQueue;
class MovieWriterCore;
class TrackEncoder;

enum class MovieFileType {
    quickTimeMovie, // .mov
    mpeg4,          // .mp4
};

// H.264 High profile, automatic level, 4:2:0, colour primaries, transfer function and
// Y'CbCr matrix all ITU-R BT.709 (the pixels are converted with that matrix, limited
// range). Fed with BGRA pixel buffers of exactly width x height.
struct VideoOutputSettings {
    int width = 0;  // pixels, even
    int height = 0; // pixels, even
    // Average bit rate in bits per second (x264 one-pass ABR); 0 leaves the rate to a
    // constant quality (CRF 20).
    std::int64_t averageBitRate = 0;
    // At most this many frames between key frames; 0: 2 s of `expectedSourceFrameRate`
    // (or 250 frames when that is unknown).
    int maxKeyFrameInterval = 0;
    // At most this many seconds of media between key frames; 0: no limit of its own.
    // Movies written in real time always have a key frame at least every 2 s.
    double maxKeyFrameIntervalDuration = 0;
    // Frames per second the source is expected to deliver; 0: unknown (30 assumed).
    double expectedSourceFrameRate = 0;
    // x264 preset; empty: kRealTimeVideoPreset for a real-time input, else
    // kOfflineVideoPreset. Chosen by measurement, see the benchmark in bench/media.
    std::string encoderPreset;
    // x264's frame threads; 0: x264's own choice (one and a half a core). Each thread
    // holds pictures of its own in flight.
    int encoderThreads = 0;
    // Pictures x264 looks ahead to place frame types and bits; -1: the preset's (20 for
    // kOfflineVideoPreset). A lower number keeps fewer pictures in memory. When set,
    // the lookahead runs on a thread of x264's own with `lookaheadThreadFrames` pictures
    // buffered for it, or, at 0, in the thread that hands pictures over.
    int lookaheadFrames = -1;
    int lookaheadThreadFrames = 0;
    // More x264 options over the preset's, in x264's own `key=value:key=value` form
    // (the names of `x264 --fullhelp`); empty: the preset's alone.
    std::string encoderOptions = {};
    bool operator==(const VideoOutputSettings&) const = default;
};

// AAC-LC (FFmpeg's native encoder), fed with PCM sample buffers of any rate and channel
// count, int16 or float32 interleaved; they are resampled and remixed as needed (mono to
// stereo copies the channel to both sides at full level).
struct AudioOutputSettings {
    int sampleRate = 48000;   // Hz
    int channels = 2;         // 1 or 2
    std::int64_t bitRate = 0; // bits per second; 0: the encoder's default
    bool operator==(const AudioOutputSettings&) const = default;
};

// The x264 presets picked for the two uses, by measurement on 2 cores (figures and
// reasons in bench/media/README.md; `media_bench presets` repeats them). Real time:
// the fastest preset that still writes High profile: 1080p30 screen content takes about
// half a core and 1440p still keeps up. Offline: the knee of quality against time; the
// slower presets add a few tenths of a dB for a quarter more time or worse.
inline constexpr const char* kRealTimeVideoPreset = "superfast";
inline constexpr const char* kOfflineVideoPreset = "faster";

// One track of a movie being written. Made on its own,
// configured, then added to a MovieWriter before startWriting.
//
// Each input encodes on a thread of its own, fed from a bounded queue of sample
// buffers; `isReadyForMoreMediaData` is whether that queue has room.
// Real-time inputs never block the caller: an append to a full queue drops the buffer
// and returns false. Other inputs block in `append` until there is room (callers
// normally wait for readiness or use requestMediaDataWhenReady instead).
//
// Thread-safe: every method from any thread.
class MovieWriterInput : public std::enable_shared_from_this<MovieWriterInput> {
    struct Key {};

public:
    static std::shared_ptr<MovieWriterInput> video(VideoOutputSettings settings);
    static std::shared_ptr<MovieWriterInput> audio(AudioOutputSettings settings);

    MovieWriterInput(Key, MediaType type, VideoOutputSettings video, AudioOutputSettings audio);
    ~MovieWriterInput();
    MovieWriterInput(const MovieWriterInput&) = delete;
    MovieWriterInput& operator=(const MovieWriterInput&) = delete;

    MediaType mediaType() const { return m_type; }
    const VideoOutputSettings& videoSettings() const { return m_videoSettings; }
    const AudioOutputSettings& audioSettings() const { return m_audioSettings; }

    // Set before the input is added to a writer; later changes are ignored.
    void setExpectsMediaDataInRealTime(bool realTime);
    bool expectsMediaDataInRealTime() const;

    // True while the writer is writing, the session has started, the input is not
    // finished and its queue has room; and, for an input that does not expect media in
    // real time, while what it was given reaches no more than a second past what each of
    // the writer's other open inputs was given (an input given nothing yet stands at the
    // session start), so that the tracks interleave in the file. Such an input becomes
    // ready again as the others are fed or marked finished.
    bool isReadyForMoreMediaData() const;

    // Queues `buffer` for encoding. False (and the buffer is not written) when the
    // writer is not writing, the session has not started, the input is finished, the
    // buffer is of the wrong kind (a picture for audio, audio for video), its picture is
    // not width x height, its presentation time is invalid or, for video, not later than
    // the previous picture's, or a real-time input's queue is full. Failing appends do
    // not fail the writer. Buffers are placed by their presentation time relative to the
    // session start: pictures before the start or at/after the session end are left out;
    // audio before the start is cut, and so is audio past the end once endSession was
    // called (audio already encoded by then stays). Gaps in audio are filled with silence
    // and overlaps cut, except that a real-time input ignores up to 20 ms of disagreement
    // between its time stamps and its sample count (a live clock's jitter).
    bool append(const SampleBuffer& buffer);

    // Calls `block` on `queue` whenever the input can take data, until the input is
    // marked finished or the writer stops writing. `block` is expected to append while
    // `isReadyForMoreMediaData()` is true and to call markAsFinished when it has nothing
    // more; it is called again as soon as the input is ready again. One block per input;
    // a second call replaces it. `queue` must outlive the input's writing.
    void requestMediaDataWhenReady(DispatchQueue& queue, std::function<void()> block);

    // No more appends; what is queued still gets written.
    void markAsFinished();

private:
    friend class MovieWriter;
    friend class MovieWriterCore;

    void attach(std::shared_ptr<MovieWriterCore> core, std::unique_ptr<TrackEncoder> encoder);
    void startThread();
    // Asks the thread to end: after encoding the queue and flushing the encoder
    // (finish), or at once, discarding the queue (cancel). Never blocks.
    void requestStop(bool finish);
    // requestStop, then waits for the thread to end.
    void stopThread(bool finish);
    void run();
    void scheduleRequest();
    std::size_t capacity() const;

    const MediaType m_type;
    const VideoOutputSettings m_videoSettings;
    const AudioOutputSettings m_audioSettings;

    mutable std::mutex m_mutex;
    std::condition_variable m_work;  // queue gained an item, or stop
    std::condition_variable m_space; // queue lost an item, or the writer stopped
    std::deque<SampleBuffer> m_queue;
    bool m_realTime = false;
    bool m_attached = false;
    bool m_finished = false;   // markAsFinished
    bool m_stopFinish = false; // writer finishing: drain, flush, end
    bool m_stopCancel = false; // writer cancelled or failed: end now
    MediaTime m_lastVideoTime = MediaTime::invalid();
    // Read by the writer's other inputs without the lock: how far the media appended so
    // far reaches, in seconds (NaN before the first append), and whether this input is
    // finished or stopped, when it holds none of the others back.
    std::atomic<double> m_reach{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<bool> m_closed{false};
    std::shared_ptr<MovieWriterCore> m_core;
    std::unique_ptr<TrackEncoder> m_encoder;
    std::thread m_thread;

    DispatchQueue* m_requestQueue = nullptr;
    std::shared_ptr<std::function<void()>> m_requestBlock;
    bool m_requestPosted = false;
};

// Hands pictures to a video input from a pool of reusable BGRA buffers. Thread-safe.
class PixelBufferAdaptor {
public:
    // `width` x `height` are the source pixel buffer attributes; they should match the
    // input's output size (a picture of another size is refused by the input).
    PixelBufferAdaptor(std::shared_ptr<MovieWriterInput> input, int width, int height);

    // Buffers from here return to the pool when the writer has encoded them.
    PixelBufferPool* pixelBufferPool() { return &m_pool; }
    // The input's append with a picture at `presentationTime`.
    bool append(std::shared_ptr<PixelBuffer> pixelBuffer, MediaTime presentationTime);

private:
    std::shared_ptr<MovieWriterInput> m_input;
    PixelBufferPool m_pool;
};

// Writes one movie file from its inputs: H.264 video and AAC
// audio, QuickTime or MPEG-4. Track IDs are 1, 2, ... in the order inputs were added.
//
// A writer with a real-time input writes a fragmented movie (the first fragment after
// 0.5 s of media, then one at least every 2 s, each on disk as soon as it is complete),
// so a process that dies leaves a movie that plays up to its last complete fragment. Otherwise the
// index goes at the end, or first with shouldOptimizeForNetworkUse.
//
// Thread-safe: every method from any thread; the lifecycle calls (startWriting, the
// session calls, finishWriting, cancelWriting) are expected from one owner in order.
class MovieWriter {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };

    // Throws MediaError when a file already exists at `outputURL` (nothing is ever
    // overwritten) or its folder does not exist. The file is created here, empty and
    // exclusively, so no other writer can take the name; startWriting writes the movie
    // into it, and a writer destroyed without starting (or whose start fails) removes it.
    MovieWriter(std::filesystem::path outputURL, MovieFileType fileType);
    // A writer still writing is finished first (the movie is kept, never deleted);
    // blocks until any finishing has ended.
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    MovieFileType fileType() const { return m_fileType; }

    // Movie index before the media data (MPEG-4 "fast start"). Set before startWriting.
    void setShouldOptimizeForNetworkUse(bool optimize);
    bool shouldOptimizeForNetworkUse() const;

    // True before startWriting for an input not yet added to any writer.
    bool canAdd(const MovieWriterInput& input) const;
    // Throws std::logic_error when !canAdd(input).
    void add(std::shared_ptr<MovieWriterInput> input);

    // Opens the encoders, creates the file and writes its header. False on failure,
    // with status failed and error() set (and no file left behind).
    bool startWriting();
    // Source time that becomes time zero of the movie. Call once, after startWriting.
    void startSession(MediaTime sourceTime);
    // Source time at which the movie ends: later pictures are left out, audio is cut,
    // and the last picture lasts until then.
    void endSession(MediaTime sourceTime);

    // Marks every input finished, encodes what is queued, and completes the file on a
    // thread of the writer's own, which then calls `completion` (may be empty). Status
    // becomes completed or failed before `completion` runs. Called when not writing,
    // `completion` still runs (at once, on the calling thread).
    void finishWriting(std::function<void()> completion);
    // finishWriting and wait for it; returns the final status. Not from `completion`.
    Status finishWritingAndWait();
    // Stops at once, discards what is queued and deletes the file. Status cancelled.
    // Blocks until the encoder threads have stopped. No effect once finishing began.
    void cancelWriting();

    Status status() const;
    // Why the writer failed (FFmpeg's text), or none.
    std::optional<MediaError> error() const;

private:
    std::filesystem::path m_url;
    MovieFileType m_fileType;
    std::shared_ptr<MovieWriterCore> m_core;
    std::vector<std::shared_ptr<MovieWriterInput>> m_inputs;
    mutable std::mutex m_mutex; // guards the fields below and m_inputs
    bool m_optimizeForNetworkUse = false;
    bool m_started = false;
    bool m_finishing = false;
    std::thread m_finisher;
};

} // namespace zin
