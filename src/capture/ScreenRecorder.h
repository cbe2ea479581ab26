// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/DispatchQueue.h"
#include "base/Geometry.h"
#include "base/MediaTime.h"
#include "capture/CursorSampler.h"
#include "capture/RecordingWatch.h"
#include "capture/source/AudioCapture.h"
#include "capture/source/OwnPlayback.h"
#include "capture/source/ScreenCaptureBackend.h"
#include "capture/source/ShareableContent.h"
#include "capture/source/Stream.h"
#include "media/MovieWriter.h"
#include "media/SampleBuffer.h"
#include "recording/PlioRecording.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zin {

// The capture engine: streams a display or a window into folder/video.mov (H.264, no
// cursor, a steady 30 frames a second) while a CursorSampler records the pointer (polled,
// or from the frames' cursor where the installed backend reports it that way), and on
// stop finishes the movie, writes folder/track.json and returns the loaded recording.
//
// The capture service delivers a picture only when something changed; a filler timer
// repeats the last picture whenever none has come for 50 ms, so a still screen still
// gives ~30 frames a second and the movie lasts until the moment of stop. Time zero of
// both the movie and the track is the presentation time of the first complete frame.
//
// The movie is written with a real-time writer (a fragmented movie): frames the encoder
// cannot take at once are dropped, never waited for, and a process that dies mid-way
// leaves a movie that plays up to its last complete fragment (about 2 s back).
//
// Sound, when asked for, goes into further tracks of the same movie, in this order after
// the video track: "system" (what the computer plays: the monitor of the sound server's
// default output; AAC 48 kHz stereo 160 kbit/s) and "mic" (the default input; AAC 48 kHz
// mono 96 kbit/s). Their buffers carry host-clock times, so they line up with time zero;
// sound from before the first picture is left out. The kinds recorded become the track
// file's `audio` list. The monitor carries the whole desktop's sound, this application's
// own included, and does not depend on the recorded display or window.
//
// Threads: start() and stop() block and are called by the owner from one thread at a
// time (never at the same time as each other), normally off the UI thread. Pictures and
// the filler run on the serial queue "zin.plio.frames", audio on "zin.plio.audio", the
// sampler on its own queue. `m_lock` guards the writer and the per-recording state; no
// other lock is taken while it is held but the cursor sampler's own, briefly (to start
// it, and to hand it a frame's cursor where the backend reports the pointer with the
// pictures).
class ScreenRecorder final {
public:
    // One window the desktop's own chooser lets the user pick when the capture starts
    // (ContentFilter::ofSystemPickedWindow), where the backend lists no windows for our
    // picker. The chooser does not say where the window is, so its picture is recorded
    // at the size of the first listed display and the cursor track is relative to that
    // display.
    struct SystemPickedWindow {
        bool operator==(const SystemPickedWindow&) const = default;
    };

    // What to record: a whole display, one window with its frame (as listed by the
    // shareable content / the window picker), or a window the system's chooser picks.
    using Target = std::variant<Display, Window, SystemPickedWindow>;

    // The recording's frame rate, and the duration of a repeated frame: 1/30 s.
    static constexpr int frameRate = 30;
    static constexpr MediaTime frameStep{1, frameRate, true};

    // Called with the error of a stream that stopped by itself (a CaptureError: the
    // display or window went away, the display connection broke, the sound server went
    // away or lost the microphone), on a thread of the capture service or on
    // "zin.plio.audio". What was recorded until then is kept. The recorder changes no state then:
    // the recording stays formally running until the owner calls stop(). The callback must not call
    // start() or stop() itself (hand the error to another thread); it may be empty.
    using ErrorHandler = std::function<void(std::exception_ptr error)>;

    // Counts of the current (or last) recording's pictures, for diagnostics and the
    // benchmark. `dropped` are complete pictures that arrived while the writer could not
    // take them (its queue full) or whose time was not after the last written frame.
    struct Statistics {
        std::int64_t written = 0;  // real pictures appended
        std::int64_t repeated = 0; // filler copies appended
        std::int64_t dropped = 0;
        bool operator==(const Statistics&) const = default;
    };

    // Makes the sound captures of a recording (makeAudioCapture: the desktop's sound
    // server). Called by start() on the owner's thread.
    using AudioCaptureFactory =
        std::function<std::unique_ptr<AudioCapture>(AudioCaptureSource, AudioStreamFormat)>;

    // An idle recorder with its two queues. Nothing is captured before start().
    ScreenRecorder();
    // The same, with the sound captured through `makeCapture` (a test's stand-in for the
    // sound server), and the microphone checks of start() and the captures' sources
    // addressed to the sound server at `soundServer` (AudioCaptureSource::server; empty:
    // the desktop's own).
    explicit ScreenRecorder(AudioCaptureFactory makeCapture, std::string soundServer = {});
    // Stops a capture that still runs; a movie being written is finished (kept), but no
    // track.json is written: call stop() first.
    ~ScreenRecorder();

    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // Set once, before the first start().
    void setOnError(ErrorHandler onError);
    // How start() and the running recording learn the free disk space of the folder
    // (default: freeDiskSpace; empty: never asked). Set before start().
    void setFreeSpaceQuery(FreeSpaceQuery query);

    // Starts recording `target` into `folder` (new and empty, from
    // PlioFolders::newFolder()) and returns once the capture runs. A display recording
    // leaves out the windows of every application whose bundle identifier is in
    // `excludingBundleIDs`. Does nothing (and succeeds) while a recording runs.
    // `systemAudio` adds the "system" track, `microphone` the "mic" track. With
    // `systemAudio` an OwnPlayback hold lives from here until stop() has stopped the
    // captures, so this process's own sounds stay out of the "system" track.
    // Throws:
    //  - MicrophoneAccessError when `microphone` is set and requestMicrophoneAccess()
    //    says no, before anything else is prepared; then PlioError "Không tìm thấy micro
    //    nào." when the sound server has no real input, or the CaptureError
    //    noDisplayConnection when the sound server cannot be reached;
    //  - PlioError "Vùng quay quá nhỏ." when the pixel size is below 64 either way;
    //  - PlioError "Ổ đĩa còn quá ít chỗ trống để quay (cần ít nhất %ld MB)." when the
    //    folder's file system has less free space than diskSpaceNeeds().toStart for the
    //    recording's bit rates, before anything is written;
    //  - CaptureError from the content query or the stream, unchanged;
    //  - std::filesystem::filesystem_error when the folder's track journal cannot be
    //    created (it is made, and locked, before the movie);
    //  - MediaError when the movie cannot be created or its encoder opened, for
    //    example because the folder already holds a video.mov (an earlier recording is
    //    never overwritten). The movie file is created here, before the first frame;
    //  - CaptureError from the system-audio capture when it cannot start, and PlioError
    //    "Không dùng được micro." when the microphone's capture cannot start; the
    //    picture stream is stopped then and the movie removed.
    void start(const Target& target, const std::filesystem::path& folder,
               const std::vector<std::string>& excludingBundleIDs, bool systemAudio,
               bool microphone);

    // Settles, ahead of start(), what a recording of `target` will capture where the
    // desktop decides it in a dialog of its own (CaptureAbilities::desktopPicksSource):
    // blocks until the user answers, so never on the UI thread. The next start() of the
    // same target records exactly that source without asking again; a start() of
    // another target, or discardPrepared(), lets it go. Does nothing where the desktop
    // asks nothing. Throws the content query's CaptureError and the backend's
    // (chooserCancelled when the user closes the dialog).
    void prepare(const Target& target, const std::vector<std::string>& excludingBundleIDs);
    // Lets go of a source prepare() settled and no start() took (a countdown that was
    // cancelled). Does nothing when there is none.
    void discardPrepared();

    // While recording, the folder holds track.journal (TrackJournal), locked from
    // start() until stop() has written track.json, and brought up to date every second, and the
    // free space is looked at every second (RecordingWatch): below diskSpaceNeeds().toContinue, or
    // when the movie writer fails, nothing more is written from then on and the ErrorHandler gets a
    // PlioError saying so; the owner then calls stop() as for any error, which finishes what was
    // written.
    //
    // Ends the recording: stops the stream, drains the queues, finishes video.mov,
    // writes track.json, removes track.journal and returns PlioRecording::load(folder).
    // A movie whose writer failed keeps its complete fragments, and track.json is still
    // written, cut to what they hold. Afterwards the recorder is idle, also when it
    // throws; the folder keeps whatever was written. Throws:
    //  - PlioError "Chưa có bản quay nào đang chạy." when no recording runs;
    //  - PlioError "Chưa nhận được khung hình nào. …" when no frame was ever written
    //    (no track.json is written then, and the empty movie is removed), or the
    //    writer's MediaError when it failed before the first frame;
    //  - the writer's MediaError, or PlioError "Không ghi được video.", when the movie
    //    holds nothing playable, and (after track.json is written) when the writer failed
    //    without the ErrorHandler having been told;
    //  - PlioError "Thư mục của bản quay đã bị xoá nên bản quay đã dừng." when the folder
    //    is gone (the watch halts the recording with that text as soon as it sees it);
    //  - TrackEncodeError / filesystem_error from writing track.json, and the errors of
    //    PlioRecording::load, unchanged.
    PlioRecording stop();

    // True from a successful start() until stop() begins. Any thread.
    bool isRecording() const { return m_isRecording.load(std::memory_order_acquire); }

    // Host time of the first written frame (time zero): none from a start() until that
    // frame, then kept after stop() until the next start(). Any thread.
    std::optional<MediaTime> originHostTime() const;

    // Counts of the current or last recording. Any thread.
    Statistics statistics() const;

    // Whether this application may record from the microphone. The desktop's sound
    // server (PulseAudio, or PipeWire through it) has no per-application permission, so
    // the only refusal there is the server turning down a record stream from this process
    // on its default input. Everything else counts as granted and is left to start() to
    // report with its own error: no real input (only the monitor of an output, which the
    // server falls back to), or no server to ask. Asks the server at `soundServer` (as
    // in the constructor) with a short timeout (a few seconds at worst): call it off the
    // UI thread. Any thread.
    static bool requestMicrophoneAccess(const std::string& soundServer = {});

    // The backing scale factor of display `d`: 1 on X11, where a point is a root-window
    // pixel.
    static double screenScale(const Display& d);

    // The movie's pixel size for an area of `points` at `scale`: the scale is lowered so
    // that the longest side is at most 3840 pixels, then each side is truncated to an
    // even number. None when a side is below 64 pixels (the area is too small).
    static std::optional<Size> pixelSize(Size points, double scale);

    // The video's average bit rate in bits per second for a `width` x `height` movie:
    // width * height * 30 * 0.045, kept within 4,000,000 ... 40,000,000.
    static std::int64_t averageBitRate(int width, int height);

private:
    // On "zin.plio.frames": a picture of the stream; the stream stopped by itself.
    void didOutputScreenFrame(const ScreenFrame& frame);
    void didStopWithError(const CaptureError& error);
    void fill();
    // On "zin.plio.audio": a buffer of the system or the microphone capture.
    void didOutputSystemAudio(const SampleBuffer& buffer);
    void didOutputMicrophoneAudio(const SampleBuffer& buffer);
    void appendAudio(const SampleBuffer& buffer, bool mic);
    void didStopAudio(const CaptureError& error);
    // start()'s steps. The default input after the access check; throws as start()
    // documents for the microphone.
    AudioInputDevice findMicrophone() const;
    // The sound captures, their buffers handed to "zin.plio.audio"; not started yet.
    std::unique_ptr<AudioCapture> makeMicrophoneCapture(const AudioInputDevice& device);
    std::unique_ptr<AudioCapture> makeSystemAudioCapture();
    // Starts the picture, then the sound (either capture may be null). When one fails,
    // stops what already runs, drops `stream`, abandons the start and rethrows (a
    // microphone's CaptureError as PlioError "Không dùng được micro.").
    void startCaptures(std::unique_ptr<Stream>& stream, AudioCapture* audioStream,
                       AudioCapture* micSession);
    // Cancels and drops the writer and clears the per-recording state after a failed
    // start. Not under m_lock.
    void abandonStart();
    // From the watch: no more media is written from now on, and the ErrorHandler gets
    // PlioError(message). Once per recording.
    void halt(const std::string& message);

    // Declared first, destroyed last: every callback runs on them, and the destructor
    // stops everything that queues work before they go away.
    DispatchQueue m_queue{"zin.plio.frames"};
    DispatchQueue m_audioQueue{"zin.plio.audio"};

    ErrorHandler m_onError;
    const AudioCaptureFactory m_makeAudioCapture;
    const std::string m_soundServer;

    // Touched only by start() and stop() (the owner's thread).
    std::unique_ptr<Stream> m_stream;
    std::unique_ptr<AudioCapture> m_micSession;  // the microphone's capture
    std::unique_ptr<AudioCapture> m_audioStream; // the system sound's capture
    std::shared_ptr<DispatchTimer> m_filler;
    std::unique_ptr<RecordingWatch> m_watch;
    // The lock on the folder's track journal, from start() to the end of stop().
    std::optional<JournalLock> m_journalLock;
    FreeSpaceQuery m_freeSpace = freeDiskSpace;
    std::atomic<bool> m_isRecording = false;
    // While the computer's sound is recorded: our own sounds stay out of it.
    std::unique_ptr<OwnPlayback::Hold> m_ownPlaybackHold;

    mutable std::mutex m_lock; // guards every member below
    std::unique_ptr<MovieWriter> m_writer;
    std::shared_ptr<MovieWriterInput> m_input;
    std::unique_ptr<CursorSampler> m_sampler;
    std::optional<MediaTime> m_startPTS;
    MediaTime m_lastPTS = MediaTime::zero();
    SampleBuffer m_lastSample; // invalid: none yet
    std::optional<std::filesystem::path> m_folder;
    Size m_pixelSize;
    Statistics m_statistics;
    std::shared_ptr<MovieWriterInput> m_systemInput;
    std::shared_ptr<MovieWriterInput> m_micInput;
    // What prepare() settled, for the start() of the same filter.
    struct PreparedAhead {
        ContentFilter filter;
        PreparedSource source;
    };
    std::optional<PreparedAhead> m_preparedAhead;
    std::vector<std::string> m_audioKinds; // "system", "mic", in track order
    std::optional<MediaTime> m_haltTime;   // host time the writing was halted at

    // On "zin.plio.audio" only (reset by start() before the microphone runs): the
    // correction added to every microphone time of this recording, fixed by its first
    // buffer.
    std::optional<MediaTime> m_micOffset;
};

} // namespace zin
