// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/MediaTime.h"
#include "media/FFmpeg.h"
#include "media/MovieWriter.h"
#include "media/SampleBuffer.h"

#include <functional>
#include <memory>
#include <string_view>

namespace zin {

class MovieMuxer;

// The writer's session as the encoders see it: source times of movie time zero and of
// the end (invalid until endSession).
struct SessionTimes {
    MediaTime start = MediaTime::invalid();
    MediaTime end = MediaTime::invalid();
    bool operator==(const SessionTimes&) const = default;

    // `sourceTime` on the movie's timeline in units of 1/`timescale` s, AV_NOPTS_VALUE
    // when it cannot be placed (no session start, an overflow).
    std::int64_t movieTicks(MediaTime sourceTime, std::int32_t timescale) const {
        const MediaTime movieTime = (sourceTime - start).convertScale(timescale);
        return movieTime.isValid() ? movieTime.value : AV_NOPTS_VALUE;
    }
};

// One track's encoder inside MovieWriter: turns sample buffers into packets of one
// stream of the movie. Used by one thread at a time (the input's encoder thread, after
// `open` while the writer starts, on the thread that starts writing or, for a
// real-time input, on a helper thread that runs as batch work). Throws MediaError with FFmpeg's
// text.
class TrackEncoder {
public:
    virtual ~TrackEncoder() = default;
    // Opens the codec and adds the track's stream to `format`, whose header is not
    // written yet.
    virtual void open(AVFormatContext* format) = 0;
    // Encodes one buffer of the right kind and writes the packets that come out. Takes
    // the buffer over: an encoder lets go of it as soon as it has copied what it needs,
    // so that a picture goes back to its pool while the codec is still busy with it.
    virtual void encode(SampleBuffer buffer, const SessionTimes& session, MovieMuxer& muxer) = 0;
    // Drains the encoder and may let go of the codec: the last call. `session.end` is
    // final by now.
    virtual void finish(const SessionTimes& session, MovieMuxer& muxer) = 0;
};

// An opened encoder and the movie stream its packets go to.
struct EncoderStream {
    CodecContextPtr codec;
    AVStream* stream = nullptr;
};

// Opens an encoder of `codec` for a new stream of `format` (whose header is not written
// yet). `configure` sets the context up; the global-header flag a container may ask for
// is added after it, and the stream takes the opened codec's parameters and time base.
// `label` ("AAC", "H.264") names the codec in every error message. Throws MediaError
// with FFmpeg's text, std::bad_alloc, and whatever `configure` throws.
EncoderStream openEncoderStream(AVFormatContext* format, const AVCodec* codec,
                                std::string_view label,
                                const std::function<void(AVCodecContext&)>& configure);

std::unique_ptr<TrackEncoder> makeVideoTrackEncoder(const VideoOutputSettings& settings,
                                                    bool realTime);
std::unique_ptr<TrackEncoder> makeAudioTrackEncoder(const AudioOutputSettings& settings,
                                                    bool realTime);

// The x264 preset an input of these settings encodes with.
std::string videoPresetFor(const VideoOutputSettings& settings, bool realTime);
// Real-time movies: a key frame and a fragment at least this often (seconds of media).
inline constexpr double kRealTimeKeyFrameSeconds = 2.0;
// Real-time movies: the second key frame, and so the end of the first fragment, comes
// this soon, so that a process killed a second into a recording leaves a playable start
// rather than a file holding no fragment at all.
inline constexpr double kRealTimeFirstKeyFrameSeconds = 0.5;

} // namespace zin
