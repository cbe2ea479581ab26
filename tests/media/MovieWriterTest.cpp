// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaTestSupport.h"

#include "media/TrackEncoder.h"

#include "base/DispatchQueue.h"
#include "media/ColorConversion.h"
#include "media/StreamDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace zin {
namespace {

using namespace zin::test;
using namespace std::chrono_literals;

// One audio track for writeMovie to synthesise. The sample rate is not part of it because
// writeMovie fixes 48 kHz for both the track settings and the generated samples, and the two have
// to agree.
struct Tone {
    double hz;
    int channels;
};

// What writeMovie should produce. The defaults give one second (30 frames at 30 fps) of 320x240
// picture without sound, so a test sets just the fields it is about.
struct MovieRecipe {
    MovieFileType type = MovieFileType::quickTimeMovie;
    bool realTime = false;
    bool network = false;
    int width = 320;
    int height = 240;
    int frames = 30;
    int fps = 30;
    // Passed straight on as the average bit rate; tests that measure rate or colour set it
    // explicitly.
    std::int64_t bitRate = 0;
    // One audio track per entry, added after the video in this order, so the first tone becomes
    // track 2 and the second track 3.
    std::vector<Tone> tones;
    // Called with the frame index. When empty, writeMovie draws a busyPicture instead. A buffer
    // returned here has to match width and height, since the writer refuses pictures of another
    // size.
    std::function<std::shared_ptr<PixelBuffer>(int)> picture;
};

// Polls every millisecond until the input has room, so the append that follows is not refused for
// a full queue. There is no time limit: call it once writing has started and before a cancel,
// because an input is not ready outside that span and the loop would go on waiting.
void waitUntilReady(MovieWriterInput& input) {
    while (!input.isReadyForMoreMediaData()) {
        std::this_thread::sleep_for(1ms);
    }
}

// Writes a movie the way the recorder does (appends on the caller's thread; video first,
// then the audio tracks in order), waiting for readiness instead of dropping.
MovieWriter::Status writeMovie(const fs::path& file, const MovieRecipe& recipe) {
    MovieWriter writer(file, recipe.type);
    writer.setShouldOptimizeForNetworkUse(recipe.network);
    VideoOutputSettings video;
    video.width = recipe.width;
    video.height = recipe.height;
    video.averageBitRate = recipe.bitRate;
    video.expectedSourceFrameRate = recipe.fps;
    auto videoInput = MovieWriterInput::video(video);
    videoInput->setExpectsMediaDataInRealTime(recipe.realTime);
    // The order of add calls decides the track numbers, so the video goes in before the sound.
    writer.add(videoInput);
    std::vector<std::shared_ptr<MovieWriterInput>> audioInputs;
    for (const Tone& tone : recipe.tones) {
        auto input = MovieWriterInput::audio({48000, tone.channels, 96000});
        input->setExpectsMediaDataInRealTime(recipe.realTime);
        writer.add(input);
        audioInputs.push_back(input);
    }
    // EXPECT is used throughout this function because the ASSERT macros return without a value,
    // which a function returning a Status cannot do. After a failure it therefore runs on to the
    // end, and the caller checks the returned status.
    EXPECT_TRUE(writer.startWriting()) << (writer.error() ? writer.error()->what() : "");
    // Source times as the recorder sees them: an arbitrary host-clock origin.
    const MediaTime origin = MediaTime::make(5'000'000'000, 1'000'000'000);
    // The session start becomes time zero of the movie: a picture appended at 5 s plus i/30 reads
    // back as exactly i/30.
    writer.startSession(origin);
    // Integer division, so fps has to divide 48000 for sound and picture to stay in step: 30 fps
    // gives 1600 samples per frame, while 29 would give 1655 and leave a small gap after each
    // buffer.
    const int samplesPerFrame = 48000 / recipe.fps;
    for (int i = 0; i < recipe.frames; ++i) {
        const MediaTime t = origin + MediaTime::make(i, recipe.fps);
        auto picture =
            recipe.picture ? recipe.picture(i) : busyPicture(recipe.width, recipe.height, i);
        waitUntilReady(*videoInput);
        EXPECT_TRUE(videoInput->append(SampleBuffer::withImage(picture, t)));
        for (std::size_t k = 0; k < audioInputs.size(); ++k) {
            waitUntilReady(*audioInputs[k]);
            // Starting each buffer at sample i * samplesPerFrame continues the wave where the
            // previous one stopped, so there are no clicks at the joins. The index is widened to
            // 64 bits before the multiplication.
            auto pcm =
                zin::test::tone(recipe.tones[k].hz, recipe.tones[k].channels, 48000,
                                static_cast<std::int64_t>(i) * samplesPerFrame, samplesPerFrame);
            EXPECT_TRUE(audioInputs[k]->append(SampleBuffer::withAudio(pcm, t)));
        }
    }
    videoInput->markAsFinished();
    for (auto& input : audioInputs) {
        input->markAsFinished();
    }
    // The end lies one frame after the last picture's start, which gives that picture its full
    // duration: 90 frames at 30 fps end at 3 s, although the last one starts at 89/30.
    writer.endSession(origin + MediaTime::make(recipe.frames, recipe.fps));
    const auto status = writer.finishWritingAndWait();
    // The streamed message is evaluated only when the expectation fails, that is when an error
    // exists, so the dereference does not touch an empty error.
    EXPECT_FALSE(writer.error()) << writer.error()->what();
    return status;
}

// Checks the stream twice: first its codec parameters as probed from the file, then the pictures
// as the reader returns them. The second half also shows that the arbitrary session origin has
// been taken out of the times.
TEST(MovieWriterTest, WritesH264HighBt709AtTheAskedRateAndReadsBackInOrder) {
    MediaTempDir dir;
    MovieRecipe recipe;
    recipe.frames = 90;
    recipe.bitRate = 1'500'000;
    ASSERT_EQ(writeMovie(dir / "video.mov", recipe), MovieWriter::Status::completed);

    const auto streams = probe(dir / "video.mov");
    ASSERT_EQ(streams.size(), 1u);
    const ProbedStream& v = streams[0];
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(v.pixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(v.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(v.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(v.matrix, AVCOL_SPC_BT709);
    // 90 frames at 30 fps last 3 s, so bytes * 8 / 3 is the average rate. The tolerance of a
    // quarter accepts 1.125 to 1.875 Mbit/s.
    const double bitsPerSecond = v.bytes * 8 / 3.0;
    EXPECT_NEAR(bitsPerSecond, 1'500'000, 1'500'000 * 0.25);

    MediaAsset asset(dir / "video.mov");
    EXPECT_NEAR(asset.durationSeconds(), 3.0, 0.001);
    const auto pictures = readAllPictures(dir / "video.mov");
    ASSERT_EQ(pictures.size(), 90u);
    for (int i = 0; i < 90; ++i) {
        // Times are compared exactly, as rationals, so a picture out of order, missing or doubled
        // shows up at its index.
        EXPECT_EQ(pictures[i].presentationTimeStamp(), MediaTime::make(i, 30)) << i;
        EXPECT_EQ(pictures[i].imageBuffer()->width(), 320);
        EXPECT_EQ(pictures[i].imageBuffer()->height(), 240);
    }
}

TEST(MovieWriterTest, ColoursSurviveWithTheBt709Matrix) {
    // Eight patches, each 80x120: primaries, secondaries, white and a mid grey.
    const std::array<Bgra, 8> colours{{{0, 0, 255},
                                       {0, 255, 0},
                                       {255, 0, 0},
                                       {255, 255, 255},
                                       {0, 255, 255},
                                       {255, 0, 255},
                                       {255, 255, 0},
                                       {128, 128, 128}}};
    auto patches = PixelBuffer::create(320, 240);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Maps a pixel to its patch, four to a row: x 200, y 130 gives 1 * 4 + 2, patch 6.
            const Bgra c = colours[(y / 120) * 4 + x / 80];
            std::uint8_t* p = patches->row(y) + x * 4;
            p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
        }
    }
    MediaTempDir dir;
    MovieRecipe recipe;
    recipe.frames = 3;
    recipe.bitRate = 4'000'000;
    // The same buffer serves for all three frames; only the timestamps differ.
    recipe.picture = [&](int) { return patches; };
    ASSERT_EQ(writeMovie(dir / "video.mov", recipe), MovieWriter::Status::completed);

    // In the stream: Y'CbCr by BT.709 (pure red is Y' 63 there, 81 by BT.601).
    MediaAsset asset(dir / "video.mov");
    // Looks at the decoded planes before any conversion to BGRA. A wrong matrix used by both
    // writer and reader would cancel out in the round trip below, but it shows here.
    StreamDecoder decoder(dir / "video.mov", asset.loadTracks(MediaType::video)[0]);
    FramePtr frame = makeFrame();
    ASSERT_TRUE(decoder.nextFrame(frame.get()));
    for (std::size_t k = 0; k < colours.size(); ++k) {
        // The centre of patch k: k = 5 gives x 120, y 180. Sampling there keeps clear of the
        // edges, where subsampled chroma blends neighbouring colours.
        const int x = static_cast<int>(k % 4) * 80 + 40, y = static_cast<int>(k / 4) * 120 + 60;
        const Bgra c = colours[k];
        // Luma with the BT.709 weights, still on the 0 to 255 scale; the checks below squeeze it
        // into video range, where luma spans 16 to 235 and chroma 16 to 240. For pure red ey is
        // about 54.2, so the expected values are Y' 63, Cb 102 and Cr 240.
        const double ey = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
        EXPECT_NEAR(frame->data[0][y * frame->linesize[0] + x], 16 + 219 * ey / 255, 3) << k;
        // The chroma planes have half the width and half the height, so both coordinates are
        // halved. The row is halved before it is multiplied by the line size; the other order
        // could land in the middle of a row.
        EXPECT_NEAR(frame->data[1][y / 2 * frame->linesize[1] + x / 2],
                    128 + 224 * (c.b - ey) / 1.8556 / 255, 3)
            << k;
        EXPECT_NEAR(frame->data[2][y / 2 * frame->linesize[2] + x / 2],
                    128 + 224 * (c.r - ey) / 1.5748 / 255, 3)
            << k;
    }

    // And back to the same BGRA through the reader.
    const auto pictures = readAllPictures(dir / "video.mov");
    ASSERT_EQ(pictures.size(), 3u);
    const PixelBuffer& decoded = *pictures[1].imageBuffer();
    for (std::size_t k = 0; k < colours.size(); ++k) {
        const int x = static_cast<int>(k % 4) * 80 + 40, y = static_cast<int>(k / 4) * 120 + 60;
        const std::uint8_t* p = decoded.row(y) + x * 4;
        // The tolerance is wider than for the planes because going back to BGRA magnifies their
        // errors: one step of Cb moves blue by 1.8556 * 255 / 224, about 2.1.
        EXPECT_NEAR(p[0], colours[k].b, 6) << k;
        EXPECT_NEAR(p[1], colours[k].g, 6) << k;
        EXPECT_NEAR(p[2], colours[k].r, 6) << k;
        EXPECT_EQ(p[3], 255);
    }
}

// The export hands the encoder pictures it has already converted: the movie is the one
// their BGRA sources make, picture for picture, and each picture is let go once encoded.
TEST(MovieWriterTest, AnI420PictureEncodesAsItsBgraSourceAndIsLetGo) {
    constexpr int kFrames = 12;
    std::vector<std::shared_ptr<PixelBuffer>> sources;
    // Weak pointers watch the pictures without keeping them alive, so an expired one proves that
    // nobody owns the picture any longer.
    std::vector<std::weak_ptr<PixelBuffer>> handedOver;
    for (int i = 0; i < kFrames; ++i) {
        // The sources are drawn once and kept, so both movies are made from identical pixels.
        sources.push_back(busyPicture(320, 240, i));
    }
    MediaTempDir dir;
    MovieRecipe recipe;
    recipe.frames = kFrames;
    recipe.bitRate = 2'000'000;
    recipe.picture = [&](int i) { return sources[i]; };
    ASSERT_EQ(writeMovie(dir / "bgra.mov", recipe), MovieWriter::Status::completed);
    // Converts each source before handing it over. The comparison below is byte for byte, so it
    // relies on this conversion matching the one applied to BGRA input and on the encoder giving
    // equal output for equal input.
    recipe.picture = [&](int i) {
        const PixelBuffer& bgra = *sources[i];
        auto picture = PixelBuffer::createI420(320, 240);
        convertBGRAToI420BT709(bgra.baseAddress(), bgra.bytesPerRow(), 320, 240,
                               {picture->baseAddress(), picture->bytesPerRow(),
                                picture->chromaPlane(0), picture->chromaBytesPerRow(),
                                picture->chromaPlane(1), picture->chromaBytesPerRow()});
        // Only the weak reference stays behind here; the strong one goes to writeMovie, whose own
        // copy ends with each turn of its loop.
        handedOver.push_back(picture);
        return picture;
    };
    ASSERT_EQ(writeMovie(dir / "i420.mov", recipe), MovieWriter::Status::completed);
    // Without this count the expiry loop would also pass if no picture had been handed over.
    ASSERT_EQ(handedOver.size(), static_cast<std::size_t>(kFrames));
    for (const auto& picture : handedOver) {
        EXPECT_TRUE(picture.expired()) << "the writer still holds a picture";
    }

    MediaAsset bgraMovie(dir / "bgra.mov");
    MediaAsset i420Movie(dir / "i420.mov");
    StreamDecoder a(dir / "bgra.mov", bgraMovie.loadTracks(MediaType::video)[0]);
    StreamDecoder b(dir / "i420.mov", i420Movie.loadTracks(MediaType::video)[0]);
    FramePtr fa = makeFrame();
    FramePtr fb = makeFrame();
    int frames = 0;
    // The first movie drives the loop and the second has to supply a frame for each of its frames.
    // The check after the loop then makes sure that the second has none left over, so the lengths
    // match too.
    while (a.nextFrame(fa.get())) {
        ASSERT_TRUE(b.nextFrame(fb.get())) << frames;
        for (int plane = 0; plane < 3; ++plane) {
            // In 4:2:0 the luma plane is 320x240 and each chroma plane 160x120, at one byte per
            // sample.
            const int rows = plane == 0 ? 240 : 120;
            const int bytes = plane == 0 ? 320 : 160;
            for (int y = 0; y < rows; ++y) {
                // Compared row by row over the visible bytes, since a line may be longer than the
                // picture is wide and the content of that padding is not defined.
                ASSERT_EQ(std::memcmp(fa->data[plane] + y * fa->linesize[plane],
                                      fb->data[plane] + y * fb->linesize[plane], bytes),
                          0)
                    << "frame " << frames << " plane " << plane << " row " << y;
            }
        }
        ++frames;
    }
    EXPECT_FALSE(b.nextFrame(fb.get()));
    EXPECT_EQ(frames, kFrames);
}

// With moov ahead of mdat a player can start before the whole file has arrived. The test runs with
// the option on and off, so it shows that the option is what moves the header.
TEST(MovieWriterTest, NetworkOptimisedMp4HasItsHeaderFirst) {
    MediaTempDir dir;
    for (bool network : {true, false}) {
        const fs::path file = dir / (network ? "fast.mp4" : "plain.mp4");
        MovieRecipe recipe;
        recipe.type = MovieFileType::mpeg4;
        recipe.network = network;
        recipe.frames = 10;
        recipe.tones = {{440, 2}};
        ASSERT_EQ(writeMovie(file, recipe), MovieWriter::Status::completed);
        const auto boxes = topLevelBoxes(file);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_NE(moov, boxes.end());
        ASSERT_NE(mdat, boxes.end());
        // Both iterators point into the same list of boxes, so comparing them compares file order:
        // true is expected for fast.mp4 and false for plain.mp4.
        EXPECT_EQ(moov < mdat, network) << file;
        EXPECT_EQ(boxes.front(), "ftyp");
    }
}

// Writes five seconds with a stereo and a mono track in real-time mode, then checks what a reader
// of recordings relies on: track order and ids, channel layouts, fragments and the spacing of key
// frames.
TEST(MovieWriterTest, RecordingTracksKeepOrderIdsLayoutsAndComeInFragments) {
    MediaTempDir dir;
    MovieRecipe recipe;
    recipe.realTime = true;
    recipe.width = 160;
    recipe.height = 120;
    recipe.frames = 150; // 5 s
    recipe.tones = {{440, 2}, {1000, 1}};
    ASSERT_EQ(writeMovie(dir / "video.mov", recipe), MovieWriter::Status::completed);

    MediaAsset asset(dir / "video.mov");
    const auto video = asset.loadTracks(MediaType::video);
    const auto audio = asset.loadTracks(MediaType::audio);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(video[0].trackID, 1);
    EXPECT_EQ(video[0].width, 160);
    EXPECT_EQ(audio[0].trackID, 2);
    EXPECT_EQ(audio[0].channels, 2);
    EXPECT_EQ(audio[0].sampleRate, 48000);
    EXPECT_EQ(audio[1].trackID, 3);
    EXPECT_EQ(audio[1].channels, 1);
    EXPECT_NEAR(asset.durationSeconds(), 5.0, 0.05);

    const auto boxes = topLevelBoxes(dir / "video.mov");
    // Five seconds cut into pieces of at most 2 s take at least three fragments.
    EXPECT_GE(std::count(boxes.begin(), boxes.end(), "moof"), 3) << "one fragment per 2 s";
    const auto streams = probe(dir / "video.mov");
    EXPECT_EQ(streams[0].profile, FF_PROFILE_H264_HIGH) << "the real-time preset keeps High";
    const auto& keys = streams[0].keyFrameTimes;
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), 0.0);
    ASSERT_GE(keys.size(), 2u);
    // The second key frame is what lets the first fragment close early, so it must come no later
    // than this limit.
    EXPECT_LE(keys[1], kRealTimeFirstKeyFrameSeconds) << "the first fragment ends early";
    for (std::size_t i = 1; i < keys.size(); ++i) {
        // The tiny allowance absorbs rounding in the floating-point times.
        EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-9);
    }
    // The loop above bounds the gaps between key frames but not the stretch after the last one. A
    // last key frame at 3 s or later keeps that stretch within 2 s of the 5 s end.
    EXPECT_GE(keys.back(), 3.0);
    const auto pictures = readAllPictures(dir / "video.mov");
    ASSERT_EQ(pictures.size(), 150u);
    EXPECT_EQ(pictures.front().presentationTimeStamp(), MediaTime::zero());
    EXPECT_EQ(pictures.back().presentationTimeStamp(), MediaTime::make(149, 30));
}

// Walks one real-time input through its states: before writing, before the session, with a full
// queue, after refused pictures and after being finished. The final picture count ties the answers
// of append to what is in the file.
TEST(MovieWriterTest, RealTimeAppendsNeverWaitAndDropWhenTheQueueIsFull) {
    MediaTempDir dir;
    MovieWriter writer(dir / "video.mov", MovieFileType::quickTimeMovie);
    VideoOutputSettings settings;
    settings.width = 640;
    settings.height = 360;
    auto input = MovieWriterInput::video(settings);
    input->setExpectsMediaDataInRealTime(true);
    writer.add(input);
    EXPECT_FALSE(input->isReadyForMoreMediaData()) << "not before writing starts";
    ASSERT_TRUE(writer.startWriting());
    // Starting the writer is not enough: without a session start there is no origin to place the
    // picture against.
    EXPECT_FALSE(
        input->append(SampleBuffer::withImage(busyPicture(640, 360, 0), MediaTime::zero())))
        << "no append before the session starts";
    writer.startSession(MediaTime::zero());

    // Appending as fast as possible fills the queue: the input turns not ready and the
    // appends made then are refused at once, exactly those frames being dropped.
    std::vector<std::shared_ptr<PixelBuffer>> pictures;
    // Drawn in advance so that the loop below spends its time appending; drawing inside it would
    // give the encoder time to empty the queue.
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(busyPicture(640, 360, i));
    }
    int accepted = 0, refusedWhileFull = 0;
    for (int i = 0; i < 120; ++i) {
        // Readiness is read before the append, and the encoder may free a place between the two
        // calls. So a not-ready answer followed by an accepted append is legitimate, and the
        // counter takes only the cases where both say no.
        const bool ready = input->isReadyForMoreMediaData();
        const bool appended =
            input->append(SampleBuffer::withImage(pictures[i % 4], MediaTime::make(i, 30)));
        accepted += appended;
        refusedWhileFull += !ready && !appended;
    }
    EXPECT_GT(refusedWhileFull, 0);
    EXPECT_GT(accepted, 0);
    // Pictures that are not later than the last one, or of another size, are refused.
    EXPECT_FALSE(input->append(SampleBuffer::withImage(pictures[0], MediaTime::make(1, 30))));
    // Waits for room first, so that the refusal below cannot come from a full queue.
    while (!input->isReadyForMoreMediaData()) {
        std::this_thread::sleep_for(1ms);
    }
    // The time, 500/30 s, is later than any used in the loop, which leaves the picture size as the
    // reason for the refusal.
    EXPECT_FALSE(
        input->append(SampleBuffer::withImage(busyPicture(320, 240, 0), MediaTime::make(500, 30))));
    input->markAsFinished();
    // Right size and a later time again, so it is the finished state that refuses this one.
    EXPECT_FALSE(input->append(SampleBuffer::withImage(pictures[0], MediaTime::make(600, 30))));
    ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);
    // Holds in both directions: a refused picture leaves no trace, and an accepted one is not
    // dropped later.
    EXPECT_EQ(readAllPictures(dir / "video.mov").size(), static_cast<std::size_t>(accepted));
}

// On the movie's clock the pictures start at 0 to 0.3 s, the sound covers 0.2 to 0.95 s and the
// session ends at 0.5 s. The last picture therefore has to be stretched and the sound padded at
// the front and cut at the back.
TEST(MovieWriterTest, SessionEndCutsTheMovieAndTheLastPictureLastsUntilIt) {
    MediaTempDir dir;
    MovieWriter writer(dir / "video.mov", MovieFileType::quickTimeMovie);
    VideoOutputSettings settings;
    settings.width = 160;
    settings.height = 120;
    auto video = MovieWriterInput::video(settings);
    auto audio = MovieWriterInput::audio({48000, 2, 128000});
    video->setExpectsMediaDataInRealTime(true);
    audio->setExpectsMediaDataInRealTime(true);
    writer.add(video);
    writer.add(audio);
    ASSERT_TRUE(writer.startWriting());
    const MediaTime origin = MediaTime::make(1000, 1);
    writer.startSession(origin);
    // A still screen: one real picture, then the same buffer again at 1/30 s steps
    // (the recorder's filler), then nothing for a while before the stop.
    auto still = busyPicture(160, 120, 1);
    const auto first = SampleBuffer::withImage(still, origin);
    ASSERT_TRUE(video->append(first));
    for (int i = 1; i < 10; ++i) {
        // Reuses the pixels under a new time. Each step has to be later than the one before, as
        // the input refuses a picture that is not; the last one, i = 9, lands at 0.3 s.
        const SampleTimingInfo timing{MediaTime::make(1, 30), origin + MediaTime::make(i, 30),
                                      MediaTime::invalid()};
        waitUntilReady(*video);
        ASSERT_TRUE(video->append(*first.copyWithNewTiming(std::span(&timing, 1))));
    }
    // Audio from 0.2 s on (a leading gap, filled with silence), and a buffer appended
    // after the session end that runs past it (cut at the end).
    ASSERT_TRUE(audio->append(SampleBuffer::withAudio(zin::test::tone(440, 2, 48000, 0, 12000),
                                                      origin + MediaTime::make(1, 5))));
    // The session end may be set while sound is still to come. The first buffer's 12000 samples
    // run from 0.2 to 0.45 s, which is 9/20, so the next follows without a gap; its 24000 samples
    // would reach 0.95 s, and all past 0.5 s is dropped.
    writer.endSession(origin + MediaTime::make(1, 2));
    ASSERT_TRUE(audio->append(SampleBuffer::withAudio(zin::test::tone(440, 2, 48000, 12000, 24000),
                                                      origin + MediaTime::make(9, 20))));
    video->markAsFinished();
    audio->markAsFinished();
    ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);

    MediaAsset asset(dir / "video.mov");
    // The tolerance covers one 1024-sample AAC packet at 48 kHz, about 21 ms.
    EXPECT_NEAR(asset.durationSeconds(), 0.5, 0.025);
    const auto pictures = readAllPictures(dir / "video.mov");
    ASSERT_EQ(pictures.size(), 10u);
    EXPECT_EQ(pictures.back().presentationTimeStamp(), MediaTime::make(9, 30));
    // From its start at 0.3 s to the session end at 0.5 s, not the 1/30 s it was appended with.
    EXPECT_NEAR(pictures.back().duration().seconds(), 0.2, 0.001) << "lasts until the end";

    // The mix of the one audio track: silence before 0.2 s, the tone after, 0.5 s long.
    AssetReader reader(asset);
    auto mix = std::make_shared<AssetReaderAudioMixOutput>(asset.loadTracks(MediaType::audio));
    reader.add(mix);
    ASSERT_TRUE(reader.startReading());
    std::vector<double> left;
    // Stays empty if the mix delivers nothing, which the assertion after the loop catches before
    // the start time is used.
    std::optional<MediaTime> start;
    while (auto buffer = mix->copyNextSampleBuffer()) {
        if (!start) {
            start = buffer->presentationTimeStamp();
        }
        const auto samples = buffer->audioBuffer()->int16Samples();
        // The samples are interleaved stereo, so every second one belongs to the left channel.
        // Dividing by 32768 brings them to the range from -1 to just below 1.
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            left.push_back(samples[i] / 32768.0);
        }
    }
    ASSERT_TRUE(start);
    EXPECT_NEAR(start->seconds(), 0.0, 0.001);
    EXPECT_NEAR(left.size() / 48000.0, 0.5, 0.025);
    // The loudest absolute sample between two times in seconds, clamped to what was read. A window
    // past the end yields 0, which would pass for silence, so the length check above matters to
    // the first use below.
    auto peak = [&](double from, double to) {
        double m = 0;
        for (std::size_t i = static_cast<std::size_t>(from * 48000);
             i < std::min(left.size(), static_cast<std::size_t>(to * 48000)); ++i) {
            m = std::max(m, std::abs(left[i]));
        }
        return m;
    };
    // The windows stay 20 ms away from the start of the tone at 0.2 s on either side, since a
    // lossy codec can smear an onset a little.
    EXPECT_LT(peak(0.0, 0.18), 0.01);
    EXPECT_GT(peak(0.22, 0.48), 0.3);
}

// A real-time movie ends at the session end wherever its last fragment closes: with
// the first fragment after half a second and the next ones every two seconds, 59-60,
// 119-120 and 200 frames end right at or just before a fragment's edge, 10 and 121 well
// inside one.
TEST(MovieWriterTest, RealTimeMovieEndsAtTheSessionEndAtAnyFragmentEdge) {
    for (const int frames : {10, 59, 60, 119, 120, 121, 200}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        // A fresh directory for each length, because a writer refuses a file name that already
        // exists.
        MediaTempDir dir;
        MovieWriter writer(dir / "video.mov", MovieFileType::quickTimeMovie);
        VideoOutputSettings settings;
        settings.width = 64;
        settings.height = 48;
        settings.expectedSourceFrameRate = 30;
        auto video = MovieWriterInput::video(settings);
        video->setExpectsMediaDataInRealTime(true);
        writer.add(video);
        ASSERT_TRUE(writer.startWriting());
        const MediaTime origin = MediaTime::make(7'000'000'000, 1'000'000'000);
        writer.startSession(origin);
        for (int i = 0; i < frames; ++i) {
            // Waiting instead of dropping matters here: each picture has to be in the file for the
            // count and the end time to be checked exactly.
            waitUntilReady(*video);
            ASSERT_TRUE(video->append(
                SampleBuffer::withImage(busyPicture(64, 48, i), origin + MediaTime::make(i, 30))));
        }
        // The stop comes half a second after the last picture.
        const MediaTime end = origin + MediaTime::make(frames - 1, 30) + MediaTime::make(1, 2);
        writer.endSession(end);
        video->markAsFinished();
        ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);

        // With 10 frames the last picture starts at 0.3 s and the stop comes at 0.8 s; with 60
        // frames it is 59/30 + 0.5, about 2.467 s.
        const double expected = (end - origin).seconds();
        EXPECT_NEAR(MediaAsset(dir / "video.mov").durationSeconds(), expected, 0.001);
        const auto pictures = readAllPictures(dir / "video.mov");
        ASSERT_EQ(pictures.size(), static_cast<std::size_t>(frames));
        const SampleBuffer& last = pictures.back();
        // The duration alone could be right while the last picture is cut short, so its own end is
        // checked as well.
        EXPECT_NEAR((last.presentationTimeStamp() + last.duration()).seconds(), expected, 0.001)
            << "the last picture lasts until the session end";
    }
}

// Two threads feed one writer: the pump queue supplies sound whenever the input asks for it, and
// the test thread supplies pictures slowly. The writer has to hold back the faster one, and the
// lead measured in the pump shows whether it does.
TEST(MovieWriterTest, RequestMediaDataWhenReadyFeedsAnOfflineInputUntilFinished) {
    MediaTempDir dir;
    MovieWriter writer(dir / "out.mp4", MovieFileType::mpeg4);
    writer.setShouldOptimizeForNetworkUse(true);
    VideoOutputSettings settings;
    settings.width = 160;
    settings.height = 120;
    settings.expectedSourceFrameRate = 60;
    settings.maxKeyFrameInterval = 120;
    auto video = MovieWriterInput::video(settings);
    auto audio = MovieWriterInput::audio({48000, 2, 192000});
    writer.add(video);
    writer.add(audio);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime::zero());

    // The export's audio pump: 2 s of PCM in 4096-frame buffers, from a queue of its own.
    // The pictures come slowly; the sound, which could all be given at once, is taken
    // no more than a second ahead of them, so the two interleave in the file.
    DispatchQueue pumpQueue("zin.plio.export.audio");
    // The mutex guards done alone. The counters next and lead belong to the pump queue until done
    // is set; seeing done under the mutex is what lets the test thread read lead afterwards.
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::int64_t next = 0;
    // Atomic because the test thread stores it while the pump reads it.
    std::atomic<double> lastPicture = 0; // seconds; 2 once the pictures are finished
    double lead = 0;                     // the most the sound ran ahead of the pictures
    // The block captures the test's locals by reference, so the test waits for done before it
    // leaves their scope.
    audio->requestMediaDataWhenReady(pumpQueue, [&] {
        EXPECT_TRUE(pumpQueue.isCurrent());
        // Gives as much as the input will take, then returns. The input calls the block again once
        // it has room, until it is marked finished.
        while (audio->isReadyForMoreMediaData()) {
            // Measured before the append, so it is the lead at which the input still asked for
            // more.
            lead = std::max(lead, static_cast<double>(next) / 48000 - lastPicture.load());
            // 2 s at 48 kHz are 96000 samples. Notifying with the lock held keeps the waiting
            // thread from returning, and destroying the condition variable, while it is still in
            // use here.
            if (next >= 96000) {
                audio->markAsFinished();
                std::lock_guard lock(mutex);
                done = true;
                doneSignal.notify_all();
                return;
            }
            // The last buffer is shorter: 23 full ones make 94208 samples, which leaves 1792.
            const int n = static_cast<int>(std::min<std::int64_t>(4096, 96000 - next));
            ASSERT_TRUE(audio->append(SampleBuffer::withAudio(
                zin::test::tone(440, 2, 48000, next, n), MediaTime::make(next, 48000))));
            next += n;
        }
    });
    for (int i = 0; i < 120; ++i) {
        while (!video->isReadyForMoreMediaData()) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(video->append(
            SampleBuffer::withImage(busyPicture(160, 120, i), MediaTime::make(i, 60))));
        // Stored after the append, so for a moment the pump may see a value one picture behind
        // what the writer already has.
        lastPicture = i / 60.0;
        std::this_thread::sleep_for(1ms);
    }
    // Two seconds is the full length of the sound, so from here on the measured lead cannot rise
    // above zero.
    lastPicture = 2;
    video->markAsFinished();
    {
        std::unique_lock lock(mutex);
        // The predicate covers both a pump that finished before this wait began and a spurious
        // wake-up.
        doneSignal.wait(lock, [&] { return done; });
    }
    // One second is the limit itself; the extra 1/60 s allows for lastPicture lagging by one
    // picture.
    EXPECT_LE(lead, 1.0 + 1.0 / 60) << "the sound ran ahead of the pictures";
    // The lower bound shows that the sound really is let ahead and does not move in lockstep with
    // the pictures.
    EXPECT_GT(lead, 0.5) << "the sound is taken up to a second ahead";
    writer.endSession(MediaTime::make(120, 60));
    ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);

    const auto streams = probe(dir / "out.mp4");
    ASSERT_EQ(streams.size(), 2u);
    // One packet per picture, so none was dropped.
    EXPECT_EQ(streams[0].packets, 120);
    EXPECT_EQ(streams[1].codec, "aac");
    EXPECT_EQ(streams[1].channels, 2);
    EXPECT_NEAR(MediaAsset(dir / "out.mp4").durationSeconds(), 2.0, 0.03);
}

// Covers the ways a writer can end without a movie: cancelled, failed at the start, refused when
// made, or dropped before starting. In each case its own partial file must be gone and a file it
// does not own must be untouched.
TEST(MovieWriterTest, CancelLeavesNoFileAndFailuresLeaveNoneEither) {
    MediaTempDir dir;
    {
        MovieWriter writer(dir / "video.mov", MovieFileType::quickTimeMovie);
        VideoOutputSettings settings;
        settings.width = 160;
        settings.height = 120;
        auto input = MovieWriterInput::video(settings);
        input->setExpectsMediaDataInRealTime(true);
        writer.add(input);
        ASSERT_TRUE(writer.startWriting());
        writer.startSession(MediaTime::zero());
        for (int i = 0; i < 60; ++i) {
            waitUntilReady(*input);
            input->append(
                SampleBuffer::withImage(busyPicture(160, 120, i), MediaTime::make(i, 30)));
        }
        writer.cancelWriting();
        EXPECT_EQ(writer.status(), MovieWriter::Status::cancelled);
        // Checked while the writer is still alive, so it is the cancel that removes the file and
        // not the destructor. The check after the scope shows that destruction does not bring it
        // back.
        EXPECT_FALSE(fs::exists(dir / "video.mov"));
        EXPECT_FALSE(input->isReadyForMoreMediaData());
        bool called = false;
        // A plain local flag is enough because the handler has to run before this call returns.
        writer.finishWriting([&] { called = true; });
        EXPECT_TRUE(called) << "finishing a cancelled writer still completes at once";
        // Finishing must not turn a cancelled writer into a completed one.
        EXPECT_EQ(writer.status(), MovieWriter::Status::cancelled);
    }
    EXPECT_FALSE(fs::exists(dir / "video.mov"));

    // An odd picture size cannot be encoded as 4:2:0: a clear error, no file.
    MovieWriter odd(dir / "odd.mov", MovieFileType::quickTimeMovie);
    VideoOutputSettings settings;
    settings.width = 161;
    settings.height = 120;
    odd.add(MovieWriterInput::video(settings));
    // Bad settings are reported by a false return and an error to query, whereas a file name that
    // is taken makes the constructor throw.
    EXPECT_FALSE(odd.startWriting());
    EXPECT_EQ(odd.status(), MovieWriter::Status::failed);
    ASSERT_TRUE(odd.error());
    // The message has to name the size that was refused.
    EXPECT_NE(std::string(odd.error()->what()).find("161x120"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "odd.mov"));

    // Nothing is ever written over an existing file.
    std::ofstream(dir / "taken.mov") << "keep me";
    EXPECT_THROW(MovieWriter(dir / "taken.mov", MovieFileType::quickTimeMovie), MediaError);
    // The seven bytes of the text are still there, so the refused writer neither truncated nor
    // removed the file.
    EXPECT_EQ(fs::file_size(dir / "taken.mov"), 7u);

    // Two writers given one name: the second is refused when it is made, not after both
    // have started writing into the same file; the first keeps its file.
    {
        // Making a writer already creates its file, before any startWriting. That claims the name
        // and is what the second writer runs into.
        MovieWriter first(dir / "same.mov", MovieFileType::quickTimeMovie);
        EXPECT_THROW(MovieWriter(dir / "same.mov", MovieFileType::quickTimeMovie), MediaError);
        // The second writer's failure must not clean up a file that belongs to the first.
        EXPECT_TRUE(fs::exists(dir / "same.mov"));
    }
    // A writer that never started leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir / "same.mov"));
}

} // namespace
} // namespace zin
