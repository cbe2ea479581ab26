// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaTestSupport.h"

#include "media/PictureConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace zin {
namespace {

using namespace zin::test;
using namespace std::chrono_literals;

// Builds small movies with MovieWriter in a folder per test, reads them back through AssetReader
// and judges what comes out. The audio tests write sine tones, drain the mix into one sample list
// per side and measure each tone's share of the power. The picture tests compare decoded pictures
// byte by byte, either as BGRA from the reader or as kept I420 pictures run through
// PictureConverter. Outputs are added before startReading, then pulled until copyNextSampleBuffer
// returns nothing, and only the reader's status tells a finished read from a failed or cancelled
// one.
struct TrackTone {
    double hz;
    int channels;
    int trackRate = 48000; // the AAC track's rate; the PCM fed in is always 48 kHz
};

// A movie with a small video track and the given audio tracks, each `seconds` long and
// starting at `offsets[k]` seconds.
void writeAudioMovie(const fs::path& file, const std::vector<TrackTone>& tones, double seconds,
                     const std::vector<double>& offsets = {}) {
    MovieWriter writer(file, MovieFileType::quickTimeMovie);
    VideoOutputSettings settings;
    settings.width = 64;
    settings.height = 64;
    auto video = MovieWriterInput::video(settings);
    writer.add(video);
    std::vector<std::shared_ptr<MovieWriterInput>> inputs;
    for (const TrackTone& t : tones) {
        inputs.push_back(MovieWriterInput::audio({t.trackRate, t.channels, 128000}));
        writer.add(inputs.back());
    }
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime::zero());
    // One black picture at time zero is the whole video track; the audio gives the movie its
    // length.
    ASSERT_TRUE(
        video->append(SampleBuffer::withImage(solidPicture(64, 64, {0, 0, 0}), MediaTime::zero())));
    // Counted in frames of the 48 kHz PCM, whatever trackRate says: 0.5 s is 24000 frames even for
    // a 44.1 kHz track.
    const int total = static_cast<int>(seconds * 48000);
    for (std::size_t k = 0; k < tones.size(); ++k) {
        // A track without an entry in offsets starts at zero, so the default empty list starts
        // them all together.
        const double offset = k < offsets.size() ? offsets[k] : 0.0;
        for (int at = 0; at < total; at += 4800) {
            // Passing `at` as the first frame carries the sine's phase on from chunk to chunk;
            // restarting at 0 could put a jump at a chunk border and spread power to other
            // frequencies. The min shortens the last chunk when total is not a multiple of 4800.
            auto pcm = tone(tones[k].hz, tones[k].channels, 48000, at, std::min(4800, total - at));
            ASSERT_TRUE(inputs[k]->append(SampleBuffer::withAudio(
                pcm, MediaTime::make(at, 48000) + MediaTime::fromSeconds(offset, 48000))));
        }
    }
    // The end is taken from the last offset, so that one has to be the largest for the session to
    // cover every track: 0.5 s of tone at offsets 0.0 and 0.5 ends at 1.0 s.
    writer.endSession(
        MediaTime::fromSeconds(seconds + (offsets.empty() ? 0 : offsets.back()), 600));
    ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);
}

// A 96 x 64 video-only movie of `frames` busy pictures at 30 a second.
void writeBusyMovie(const fs::path& file, int frames) {
    MovieWriter writer(file, MovieFileType::quickTimeMovie);
    VideoOutputSettings settings;
    settings.width = 96;
    settings.height = 64;
    auto video = MovieWriterInput::video(settings);
    writer.add(video);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime::zero());
    for (int i = 0; i < frames; ++i) {
        // The pattern is seeded from i, so neighbouring pictures differ and a test that compares
        // by index notices a skipped or repeated one.
        ASSERT_TRUE(
            video->append(SampleBuffer::withImage(busyPicture(96, 64, i), MediaTime::make(i, 30))));
    }
    ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);
}

// One read of the audio mix, split by side and scaled to -1..1. start stays invalid if no buffer
// came, and contiguous turns false for good once a buffer does not begin where the one before it
// ended.
struct Mix {
    std::vector<double> left, right;
    MediaTime start = MediaTime::invalid();
    bool contiguous = true;
};

// Mixes the given tracks of the file and collects the result. The checks inside are EXPECTs, so a
// Mix comes back even after a failure, possibly an empty one; callers that slice it need enough
// samples.
Mix readMix(const fs::path& file, const std::vector<AssetTrack>& tracks) {
    MediaAsset asset(file);
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderAudioMixOutput>(tracks);
    reader.add(output);
    EXPECT_TRUE(reader.startReading());
    Mix mix;
    MediaTime expected = MediaTime::invalid();
    while (auto buffer = output->copyNextSampleBuffer()) {
        const auto& audio = *buffer->audioBuffer();
        // The mix has one fixed format, also when the only track read is mono at 44.1 kHz.
        EXPECT_EQ(audio.format(), (AudioStreamFormat{AudioSampleFormat::int16, 48000, 2}));
        if (!mix.start.isValid()) {
            mix.start = buffer->presentationTimeStamp();
        } else if (buffer->presentationTimeStamp() != expected) {
            mix.contiguous = false;
        }
        // The next buffer has to start exactly here. The times are compared without a tolerance,
        // so a gap or overlap of a single frame clears contiguous.
        expected = buffer->presentationTimeStamp() + buffer->duration();
        const auto samples = audio.int16Samples();
        // Samples are interleaved left, right. Dividing by 32768 maps -32768 to -1.0 and 16384 to
        // 0.5.
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
            mix.left.push_back(samples[i] / 32768.0);
            mix.right.push_back(samples[i + 1] / 32768.0);
        }
    }
    // The loop above ends the same way on a failure as at the end of the movie, so the status has
    // to be checked to tell them apart.
    EXPECT_EQ(reader.status(), AssetReader::Status::completed);
    return mix;
}

TEST(MediaReaderTest, AudioMixCarriesBothTracksOnBothSides) {
    MediaTempDir dir;
    // System audio (stereo, 440 Hz) and a microphone (mono, 1000 Hz) whose track is at
    // 44.1 kHz: the writer resamples into it and the mix back out of it.
    writeAudioMovie(dir / "video.mov", {{440, 2}, {1000, 1, 44100}}, 1.0);
    MediaAsset asset(dir / "video.mov");
    const auto tracks = asset.loadTracks(MediaType::audio);
    ASSERT_EQ(tracks.size(), 2u);
    // Pins down that index 1 is the microphone, which the microphone-only read below relies on.
    EXPECT_EQ(tracks[1].sampleRate, 44100);

    const Mix both = readMix(dir / "video.mov", tracks);
    EXPECT_EQ(both.start, MediaTime::zero());
    EXPECT_TRUE(both.contiguous);
    // The tolerance of 0.03 s is 1440 frames, room for the codec's padding.
    EXPECT_NEAR(both.left.size() / 48000.0, 1.0, 0.03);
    // Judge the steady middle, away from the codec's ramps.
    const std::vector<double> left(both.left.begin() + 4800, both.left.begin() + 43200);
    // Frames 4800 to 43200 are the span from 0.1 s to 0.9 s. In those 0.8 s all three probed
    // frequencies make whole cycles (352 at 440 Hz, 800 at 1000 Hz, 560 at 700 Hz), so one tone
    // does not leak into another's share.
    const std::vector<double> right(both.right.begin() + 4800, both.right.begin() + 43200);
    for (const auto* side : {&left, &right}) {
        // Two tones of equal level take about 0.5 of the power each, and 0.35 leaves room for
        // coding loss. 700 Hz is in neither track and serves as the control.
        EXPECT_GT(toneShare(*side, 440, 48000), 0.35);
        EXPECT_GT(toneShare(*side, 1000, 48000), 0.35) << "mono reaches both sides";
        EXPECT_LT(toneShare(*side, 700, 48000), 0.01);
    }

    // Only the microphone: the 440 Hz system sound is gone, the mono tone at full level.
    const Mix mic = readMix(dir / "video.mov", {tracks[1]});
    const std::vector<double> micLeft(mic.left.begin() + 4800, mic.left.begin() + 43200);
    EXPECT_GT(toneShare(micLeft, 1000, 48000), 0.9);
    EXPECT_LT(toneShare(micLeft, 440, 48000), 0.01);
    double peak = 0;
    for (double x : micLeft) {
        peak = std::max(peak, std::abs(x));
    }
    // 0.4 is the default amplitude of tone(). Halving the mono track on its way to two sides would
    // give 0.2, and a 3 dB cut about 0.28, both outside the tolerance.
    EXPECT_NEAR(peak, 0.4, 0.05);
}

TEST(MediaReaderTest, AudioMixPlacesALateTrackByItsTime) {
    MediaTempDir dir;
    // The tones follow each other: 440 Hz from 0 to 0.5 s, 1000 Hz from 0.5 s to 1.0 s.
    writeAudioMovie(dir / "video.mov", {{440, 2}, {1000, 1}}, 0.5, {0.0, 0.5});
    MediaAsset asset(dir / "video.mov");
    const Mix mix = readMix(dir / "video.mov", asset.loadTracks(MediaType::audio));
    // Has to stop the test on failure, because the slices below read up to frame 45600.
    ASSERT_GE(mix.left.size(), 48000u);
    // The tones change over at frame 24000. Both slices are 19200 frames long and stay 2400 frames
    // (50 ms) clear of that point, the first ending at 21600 and the second starting at 26400.
    const std::vector<double> first(mix.left.begin() + 2400, mix.left.begin() + 21600);
    const std::vector<double> second(mix.left.begin() + 26400, mix.left.begin() + 45600);
    EXPECT_GT(toneShare(first, 440, 48000), 0.9);
    EXPECT_LT(toneShare(first, 1000, 48000), 0.01);
    EXPECT_GT(toneShare(second, 1000, 48000), 0.9);
    EXPECT_LT(toneShare(second, 440, 48000), 0.01);
}

TEST(MediaReaderTest, BadInputGivesClearErrorsNeverACrash) {
    MediaTempDir dir;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the asset opens the file.
    std::ofstream(dir / "video.mov") << "this is a text file, not a movie\n";
    try {
        MediaAsset asset(dir / "video.mov");
        ADD_FAILURE() << "a text file opened as a movie";
    } catch (const MediaError& error) {
        EXPECT_NE(std::string(error.what()).find((dir / "video.mov").string()), std::string::npos)
            << error.what();
        // The message has to carry FFmpeg's own reason next to the file's path.
        EXPECT_NE(std::string(error.what()).find("Invalid data"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(MediaAsset(dir / "missing.mov"), MediaError);

    // A movie without video: no video track to load, and a reader on a track that is
    // not in the file fails to start with an error instead of reading garbage.
    MovieWriter writer(dir / "sound.mov", MovieFileType::quickTimeMovie);
    auto audio = MovieWriterInput::audio({48000, 2, 128000});
    writer.add(audio);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime::zero());
    ASSERT_TRUE(
        audio->append(SampleBuffer::withAudio(tone(440, 2, 48000, 0, 4800), MediaTime::zero())));
    ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);
    MediaAsset sound(dir / "sound.mov");
    EXPECT_TRUE(sound.loadTracks(MediaType::video).empty());
    ASSERT_EQ(sound.loadTracks(MediaType::audio).size(), 1u);
    // An audio track is refused when the output is constructed, before a reader is involved.
    EXPECT_THROW(AssetReaderTrackOutput(sound.loadTracks(MediaType::audio)[0]),
                 std::invalid_argument);

    // A track made by hand that matches nothing: the sound file has a single stream, so index 6
    // lies past its end.
    AssetTrack phantom;
    phantom.trackID = 7;
    phantom.streamIndex = 6;
    AssetReader reader(sound);
    auto output = std::make_shared<AssetReaderTrackOutput>(phantom);
    reader.add(output);
    // Adding the phantom's output is accepted; the mismatch surfaces here as a false return with
    // the error stored in the reader, not as an exception.
    EXPECT_FALSE(reader.startReading());
    EXPECT_EQ(reader.status(), AssetReader::Status::failed);
    ASSERT_TRUE(reader.error());
    EXPECT_NE(std::string(reader.error()->what()).find("track 7"), std::string::npos);
    EXPECT_FALSE(output->copyNextSampleBuffer());
}

TEST(MediaReaderTest, CancelStopsEveryOutputAndPicturesAreTheOnlyCopy) {
    MediaTempDir dir;
    // An ASSERT inside a helper only returns from the helper. This wrapper makes the test itself
    // stop when the movie could not be written.
    ASSERT_NO_FATAL_FAILURE(writeBusyMovie(dir / "video.mov", 20));
    MediaAsset asset(dir / "video.mov");
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderTrackOutput>(asset.loadTracks(MediaType::video)[0]);
    reader.add(output);
    // An output that has already been added is not accepted a second time.
    EXPECT_FALSE(reader.canAdd(*output));
    ASSERT_TRUE(reader.startReading());
    auto first = output->copyNextSampleBuffer();
    ASSERT_TRUE(first);
    // The writer was given times but no durations, so 1/30 s has to come from the spacing of the
    // pictures in the file.
    EXPECT_EQ(first->duration(), MediaTime::make(1, 30));
    // A copy with new timing (the export's alignment) points at the decoded picture.
    const SampleTimingInfo timing{MediaTime::invalid(), MediaTime::make(7, 60),
                                  MediaTime::invalid()};
    EXPECT_EQ(first->copyWithNewTiming(std::span(&timing, 1))->imageBuffer(), first->imageBuffer());
    // Only one of the 20 pictures has been taken, so this cancels in the middle of the movie; the
    // status must say cancelled, not completed.
    reader.cancelReading();
    EXPECT_EQ(reader.status(), AssetReader::Status::cancelled);
    EXPECT_FALSE(output->copyNextSampleBuffer());
    // Buffers handed out stay valid after the reader is gone.
    EXPECT_EQ(first->imageBuffer()->width(), 96);
}

// The export keeps the decoder's own 4:2:0 pictures until it renders one: they come out
// with the same times, outlive the reader, and convert to exactly the BGRA picture the
// reader makes otherwise.
TEST(MediaReaderTest, KeptRecordedPicturesConvertToTheSameBgraPictures) {
    MediaTempDir dir;
    ASSERT_NO_FATAL_FAILURE(writeBusyMovie(dir / "video.mov", 8));
    const std::vector<SampleBuffer> bgra = readAllPictures(dir / "video.mov");
    std::vector<SampleBuffer> kept;
    {
        // Asset, reader and output all end with this block, so the comparisons below use the kept
        // pictures after everything that produced them is gone.
        MediaAsset asset(dir / "video.mov");
        AssetReader reader(asset);
        auto output =
            std::make_shared<AssetReaderTrackOutput>(asset.loadTracks(MediaType::video)[0]);
        output->setKeepsRecordedPictures(true);
        reader.add(output);
        ASSERT_TRUE(reader.startReading());
        while (auto buffer = output->copyNextSampleBuffer()) {
            kept.push_back(*buffer);
        }
        reader.cancelReading();
    }
    ASSERT_EQ(kept.size(), bgra.size());
    // Without a fixed count, two empty reads would match and the loop below would check nothing.
    ASSERT_EQ(kept.size(), 8u);
    PictureConverter converter;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].presentationTimeStamp(), bgra[i].presentationTimeStamp());
        EXPECT_EQ(kept[i].duration(), bgra[i].duration());
        const PixelBuffer& picture = *kept[i].imageBuffer();
        ASSERT_EQ(picture.format(), PixelBuffer::Format::i420);
        auto converted = PixelBuffer::create(96, 64);
        converter.convert(picture, *converted);
        const PixelBuffer& expected = *bgra[i].imageBuffer();
        // Going row by row over 96 * 4 = 384 bytes leaves any padding at the end of a row out of
        // the comparison.
        for (int y = 0; y < 64; ++y) {
            ASSERT_EQ(std::memcmp(converted->row(y), expected.row(y), 96 * 4), 0)
                << "picture " << i << " row " << y;
        }
    }
}

// The export converts only the part of a kept picture a frame reads, into a buffer of
// its own: each pixel written is the one the whole picture's conversion writes there, and
// the rest of the buffer is untouched.
TEST(MediaReaderTest, APartOfAKeptPictureConvertsToTheSamePixels) {
    MediaTempDir dir;
    ASSERT_NO_FATAL_FAILURE(writeBusyMovie(dir / "video.mov", 2));
    MediaAsset asset(dir / "video.mov");
    AssetReader reader(asset);
    auto output = std::make_shared<AssetReaderTrackOutput>(asset.loadTracks(MediaType::video)[0]);
    output->setKeepsRecordedPictures(true);
    reader.add(output);
    ASSERT_TRUE(reader.startReading());
    const std::optional<SampleBuffer> kept = output->copyNextSampleBuffer();
    ASSERT_TRUE(kept);
    // This reference points into the buffer held by `kept`, which has to stay alive for the rest
    // of the test.
    const PixelBuffer& picture = *kept->imageBuffer();
    PictureConverter converter;
    auto whole = PixelBuffer::create(96, 64);
    converter.convert(picture, *whole);
    struct Part {
        int x0, y0, x1, y1;
    };
    // The parts cover the full picture, odd edges, a single pixel at an odd position, the bottom
    // right corner, a narrow strip, and a rectangle that sticks out on every side and has to be
    // clipped.
    for (const Part& p : {Part{0, 0, 96, 64}, Part{17, 9, 50, 33}, Part{33, 1, 34, 2},
                          Part{80, 60, 96, 64}, Part{0, 0, 5, 64}, Part{-4, -4, 200, 200}}) {
        auto own = PixelBuffer::create(96, 64);
        for (int y = 0; y < 64; ++y) {
            // A known fill makes a write outside the returned area show up as a changed byte.
            std::memset(own->row(y), 0x5a, 96 * 4);
        }
        const PictureConverter::Area area =
            converter.convertPart(picture, *own, p.x0, p.y0, p.x1, p.y1);
        // The converter may return a larger area than asked for, but it has to cover the request
        // clipped to the picture: for -4..200 across, x0 may be at most 0 and x1 at least 96.
        ASSERT_LE(area.x0, std::max(p.x0, 0));
        ASSERT_LE(area.y0, std::max(p.y0, 0));
        ASSERT_GE(area.x1, std::min(p.x1, 96));
        ASSERT_GE(area.y1, std::min(p.y1, 64));
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96; ++x) {
                const std::uint8_t* got = own->row(y) + x * 4;
                // The area's top left corner is written to (0, 0) of the destination, not to its
                // place in the picture. With an area starting at (16, 8), pixel (1, 1) here is
                // compared with (17, 9) of the whole conversion.
                const bool written = x < area.x1 - area.x0 && y < area.y1 - area.y0;
                if (written) {
                    ASSERT_EQ(std::memcmp(got, whole->row(area.y0 + y) + (area.x0 + x) * 4, 4), 0)
                        << "part " << p.x0 << "," << p.y0 << " pixel " << x << "," << y;
                } else {
                    ASSERT_TRUE(std::all_of(got, got + 4, [](std::uint8_t b) { return b == 0x5a; }))
                        << "part " << p.x0 << "," << p.y0 << " wrote pixel " << x << "," << y;
                }
            }
        }
        // A destination one pixel too narrow has to be refused with an error. An area one pixel
        // wide is skipped, as the smaller buffer would have a width of 0, which
        // PixelBuffer::create rejects.
        if (area.x1 - area.x0 > 1) {
            auto small = PixelBuffer::create(area.x1 - area.x0 - 1, 64);
            EXPECT_THROW(converter.convertPart(picture, *small, p.x0, p.y0, p.x1, p.y1),
                         MediaError);
        }
    }
}

// Only a picture an I420 buffer describes completely is kept: anything else (another
// layout, matrix or range) is converted to BGRA by the reader as before.
TEST(MediaReaderTest, OnlyBt709LimitedRange420PicturesAreKept) {
    struct Case {
        const char* name;
        AVPixelFormat format;
        AVColorSpace space;
        AVColorRange range;
        int width, height;
        bool kept;
    };
    // Untagged pictures are judged by their size: 1280 x 720 counts as BT.709 limited range, 640 x
    // 480 does not. The rows from "BT.601" on each change one property of the first row, so a
    // wrong answer points at the property that was misjudged.
    const Case cases[] = {
        {"as recorded", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1920, 1080, true},
        {"untagged HD", AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 1280,
         720, true},
        {"untagged SD (BT.601)", AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED,
         640, 480, false},
        {"BT.601", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 1920, 1080, false},
        {"full range", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 1920, 1080, false},
        {"4:4:4", AV_PIX_FMT_YUV444P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1920, 1080, false},
        {"10 bits", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1920, 1080, false},
        {"odd width", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1919, 1080, false},
    };
    for (const Case& c : cases) {
        FramePtr frame = makeFrame();
        frame->format = c.format;
        frame->width = c.width;
        frame->height = c.height;
        frame->colorspace = c.space;
        frame->color_range = c.range;
        // The format and size have to be set before this call, which allocates the planes from
        // them. The pixels are never filled in, since the expected answer depends only on the
        // fields set above.
        ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0) << c.name;
        EXPECT_EQ(PictureConverter::isI420BT709(frame.get()), c.kept) << c.name;
    }
}

} // namespace
} // namespace zin
