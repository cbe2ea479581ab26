// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/MediaTime.h"
#include "media/MediaAsset.h"
#include "media/SampleBuffer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zin {

class AssetReaderState;
class SharedDemuxer;

// A stretch of a movie's timeline: from `start` for `duration`. An invalid duration
// reaches to the end of the movie, however long it is.
struct MediaTimeRange {
    MediaTime start = MediaTime::zero();
    MediaTime duration = MediaTime::invalid();

    // From time zero to the end.
    static MediaTimeRange all() { return {}; }
    // start + duration; invalid for a range that reaches to the end.
    MediaTime end() const;
    bool operator==(const MediaTimeRange&) const = default;
};

// One stream of sample buffers that an AssetReader produces. Each output reads the file
// on its own (or through the reader's shared demuxer, held only while a packet is read),
// so outputs never wait for each other's decoding.
// Thread-safe: calls on one output are serialised; different outputs of one reader
// may be read from different threads.
class AssetReaderOutput {
public:
    virtual ~AssetReaderOutput();
    AssetReaderOutput(const AssetReaderOutput&) = delete;
    AssetReaderOutput& operator=(const AssetReaderOutput&) = delete;

    virtual MediaType mediaType() const = 0;

    // The next buffer in presentation order; none at the end, after a failure (the
    // reader's status is then failed and its error says why), after cancelReading, or
    // before startReading. Never throws.
    std::optional<SampleBuffer> copyNextSampleBuffer();

protected:
    AssetReaderOutput() = default;
    // Opens what the output reads from, to deliver `range` of the timeline (a valid,
    // non-negative start). Throws MediaError.
    virtual void open(const std::filesystem::path& url, const MediaTimeRange& range) = 0;
    // The next buffer, or none at the end. Throws MediaError.
    virtual std::optional<SampleBuffer> readNext() = 0;
    // Releases the decoders. Never throws.
    virtual void close() noexcept = 0;
    // What open() reads through: the demuxer the reader shares (see AssetReader), or none
    // for files of the output's own.
    const std::shared_ptr<SharedDemuxer>& sharedDemuxer() const { return m_demuxer; }

private:
    friend class AssetReader;

    mutable std::mutex m_mutex;
    std::shared_ptr<AssetReaderState> m_reader;
    std::shared_ptr<SharedDemuxer> m_demuxer;
    bool m_open = false;
    bool m_ended = false;
};

// Reads decoded samples out of a movie: add outputs, start reading, then pull buffers
// from each output until it gives none.
// Thread-safe.
class AssetReader {
public:
    enum class Status { unknown, reading, completed, failed, cancelled };

    // The reader reopens the asset's file; nothing is read before startReading.
    explicit AssetReader(const MediaAsset& asset);
    // The outputs read through `demuxer`, one of the asset's file that readers of its
    // other tracks may share (SharedDemuxer: one index of the movie in memory instead of
    // one an output), when the time range starts at the movie's start; for a later start
    // each output opens the file for itself as above. Throws std::invalid_argument for
    // no demuxer or one of another file.
    AssetReader(const MediaAsset& asset, std::shared_ptr<SharedDemuxer> demuxer);
    ~AssetReader();
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;

    // True before startReading for an output not yet added to any reader.
    bool canAdd(const AssetReaderOutput& output) const;
    // Throws std::logic_error when !canAdd(output).
    void add(std::shared_ptr<AssetReaderOutput> output);
    const std::vector<std::shared_ptr<AssetReaderOutput>>& outputs() const { return m_outputs; }

    // The part of the movie's timeline the outputs deliver; the whole movie unless set.
    // Set before startReading. The reader moves to the range's start through the
    // container's index (from the key frame before it), so a late start costs about what
    // reading from the key frame costs, not what reading from the movie's start does.
    // A video output first delivers the picture on screen at the start (the last one
    // presented not later than it, with its own, possibly earlier, time; the last
    // picture for a start past the movie's end; the first one for a start before it) and
    // then every picture presented before the range's end; an empty range gives none.
    // An audio mix output delivers samples from the start exactly (or from its earliest
    // track's start, if that is later) up to the end exactly, none past the movie's end.
    // Throws std::logic_error once startReading was called, std::invalid_argument for
    // an invalid or negative start or a negative duration.
    void setTimeRange(MediaTimeRange range);
    MediaTimeRange timeRange() const { return m_timeRange; }

    // Opens every output's streams and decoders. False on failure (a missing track, a
    // file that cannot be decoded), with status failed and error() set.
    bool startReading();
    // Stops: every output gives none from now on and its decoders are released.
    void cancelReading();

    // completed once every output has reached its end.
    Status status() const;
    std::optional<MediaError> error() const;

private:
    std::filesystem::path m_url;
    std::shared_ptr<SharedDemuxer> m_demuxer;
    MediaTimeRange m_timeRange;
    std::shared_ptr<AssetReaderState> m_state;
    std::vector<std::shared_ptr<AssetReaderOutput>> m_outputs;
};

// Decodes one video track to 32-bit BGRA pictures (AVAssetReaderTrackOutput with
// kCVPixelFormatType_32BGRA): buffers in presentation order with their presentation
// times and durations on the movie's timeline. The picture is the one copy made, by
// the colour conversion, into buffers from a pool that recycles them once released.
class AssetReaderTrackOutput final : public AssetReaderOutput {
public:
    // Throws std::invalid_argument for a track that is not video.
    explicit AssetReaderTrackOutput(AssetTrack track);
    ~AssetReaderTrackOutput() override;

    MediaType mediaType() const override { return MediaType::video; }
    const AssetTrack& track() const { return m_track; }

    // The decoder's threads; 0 (the default) lets FFmpeg pick one a core and one more.
    // Each thread keeps pictures of its own in flight: a reader feeding a slower
    // consumer (an encoder) needs fewer. Set before the reader starts.
    void setDecodingThreads(int threads) { m_threads = threads; }
    // Pictures in 4:2:0 with the BT.709 matrix in limited range (what the recorder
    // writes) come out as I420 pixel buffers over the decoder's own frames, converted
    // by nobody (a third of a BGRA picture's memory); PictureConverter::convert turns
    // one into exactly the BGRA picture this output would have made. Every other
    // picture still comes out as BGRA. Set before the reader starts.
    void setKeepsRecordedPictures(bool keeps) { m_keepsRecordedPictures = keeps; }

protected:
    void open(const std::filesystem::path& url, const MediaTimeRange& range) override;
    std::optional<SampleBuffer> readNext() override;
    void close() noexcept override;

private:
    struct Decoding;
    AssetTrack m_track;
    int m_threads = 0;
    bool m_keepsRecordedPictures = false;
    std::unique_ptr<Decoding> m_decoding;
};

// Mixes audio tracks into one interleaved PCM stream: each track is decoded, resampled to the
// output rate, remixed to the output channels (mono to stereo at full level on both sides), placed
// on the movie's timeline by its time stamps, and the tracks are summed (clipped to full scale).
// Buffers of up to 4096 frames, contiguous from the earliest track's start (never
// before time zero) to the latest track's end, silence where no track plays.
class AssetReaderAudioMixOutput final : public AssetReaderOutput {
public:
    // Throws std::invalid_argument for no tracks, a track that is not audio, or an
    // invalid format.
    AssetReaderAudioMixOutput(std::vector<AssetTrack> audioTracks,
                              AudioStreamFormat audioSettings = {AudioSampleFormat::int16, 48000,
                                                                 2});
    ~AssetReaderAudioMixOutput() override;

    MediaType mediaType() const override { return MediaType::audio; }
    const AudioStreamFormat& audioSettings() const { return m_format; }

protected:
    void open(const std::filesystem::path& url, const MediaTimeRange& range) override;
    std::optional<SampleBuffer> readNext() override;
    void close() noexcept override;

private:
    struct Mixing;
    std::vector<AssetTrack> m_tracks;
    AudioStreamFormat m_format;
    std::unique_ptr<Mixing> m_mixing;
};

} // namespace zin
