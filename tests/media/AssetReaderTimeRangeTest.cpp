// SPDX-License-Identifier: GPL-3.0-or-later
// Reading part of a movie: what each output delivers when the reader is given a time
// range, compared with reading the same movie whole. Both kinds of movie the product
// writes are covered: the recorder's fragmented QuickTime movie (written in real time,
// a key frame at least every 2 s) and a plain MPEG-4 movie written offline (whose
// encoder reorders pictures, so key frames are found by decoding time).
#include "MediaTestSupport.h"

#include "media/SharedDemuxer.h"
#include "media/StreamDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <unistd.h>

namespace zin {
namespace {

using namespace zin::test;
using namespace std::chrono_literals;

constexpr int kFps = 30;
constexpr int kFrames = 6 * kFps;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kRate = 48000;

enum class Kind { fragmentedMov, mp4 };

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::fragmentedMov ? "FragmentedMov" : "Mp4";
}

void waitUntilReady(MovieWriterInput& input) {
    while (!input.isReadyForMoreMediaData()) {
        std::this_thread::sleep_for(1ms);
    }
}

// 6 s of busy 160 x 120 pictures at 30 a second with a 440 Hz mono tone, stamped as the
// recorder stamps them (host-clock times from an arbitrary origin).
void writeMovie(const fs::path& file, Kind kind) {
    const bool realTime = kind == Kind::fragmentedMov;
    MovieWriter writer(file, realTime ? MovieFileType::quickTimeMovie : MovieFileType::mpeg4);
    VideoOutputSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.expectedSourceFrameRate = kFps;
    settings.maxKeyFrameInterval = 2 * kFps;
    auto video = MovieWriterInput::video(settings);
    video->setExpectsMediaDataInRealTime(realTime);
    writer.add(video);
    auto audio = MovieWriterInput::audio({kRate, 1, 96000});
    audio->setExpectsMediaDataInRealTime(realTime);
    writer.add(audio);
    ASSERT_TRUE(writer.startWriting());
    const MediaTime origin = MediaTime::make(7'000'000'000, 1'000'000'000);
    writer.startSession(origin);
    constexpr int samplesPerFrame = kRate / kFps;
    for (int i = 0; i < kFrames; ++i) {
        const MediaTime t = origin + MediaTime::make(i, kFps);
        waitUntilReady(*video);
        ASSERT_TRUE(video->append(SampleBuffer::withImage(busyPicture(kWidth, kHeight, i), t)));
        waitUntilReady(*audio);
        ASSERT_TRUE(audio->append(SampleBuffer::withAudio(
            tone(440, 1, kRate, static_cast<std::int64_t>(i) * samplesPerFrame, samplesPerFrame),
            t)));
    }
    video->markAsFinished();
    audio->markAsFinished();
    writer.endSession(origin + MediaTime::make(kFrames, kFps));
    ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);
}

// What a reader delivers, read whole or over a range.
struct Pictures {
    std::vector<SampleBuffer> buffers;
    AssetReader::Status status = AssetReader::Status::unknown;
};

// Through `demuxer` when there is one.
Pictures readPictures(const fs::path& file, std::optional<MediaTimeRange> range,
                      const std::shared_ptr<SharedDemuxer>& demuxer = nullptr) {
    MediaAsset asset(file);
    const auto tracks = asset.loadTracks(MediaType::video);
    EXPECT_EQ(tracks.size(), 1u);
    AssetReader reader = demuxer ? AssetReader(asset, demuxer) : AssetReader(asset);
    if (range) {
        reader.setTimeRange(*range);
    }
    auto output = std::make_shared<AssetReaderTrackOutput>(tracks.at(0));
    reader.add(output);
    EXPECT_TRUE(reader.startReading()) << (reader.error() ? reader.error()->what() : "");
    Pictures pictures;
    while (auto buffer = output->copyNextSampleBuffer()) {
        pictures.buffers.push_back(*buffer);
    }
    pictures.status = reader.status();
    return pictures;
}

struct MixSamples {
    std::vector<std::int16_t> samples; // interleaved stereo
    MediaTime start = MediaTime::invalid();
    bool contiguous = true;
    AssetReader::Status status = AssetReader::Status::unknown;
};

MixSamples readMix(const fs::path& file, std::optional<MediaTimeRange> range,
                   const std::shared_ptr<SharedDemuxer>& demuxer = nullptr) {
    MediaAsset asset(file);
    AssetReader reader = demuxer ? AssetReader(asset, demuxer) : AssetReader(asset);
    if (range) {
        reader.setTimeRange(*range);
    }
    auto output = std::make_shared<AssetReaderAudioMixOutput>(asset.loadTracks(MediaType::audio));
    reader.add(output);
    EXPECT_TRUE(reader.startReading()) << (reader.error() ? reader.error()->what() : "");
    MixSamples mix;
    MediaTime expected = MediaTime::invalid();
    while (auto buffer = output->copyNextSampleBuffer()) {
        if (!mix.start.isValid()) {
            mix.start = buffer->presentationTimeStamp();
        } else if (buffer->presentationTimeStamp() != expected) {
            mix.contiguous = false;
        }
        expected = buffer->presentationTimeStamp() + buffer->duration();
        const auto samples = buffer->audioBuffer()->int16Samples();
        mix.samples.insert(mix.samples.end(), samples.begin(), samples.end());
    }
    mix.status = reader.status();
    return mix;
}

bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * 4) != 0) {
            return false;
        }
    }
    return true;
}

// Index of the picture on screen at `time` in a whole read: the last one presented not
// later than it, or the first when all come later.
std::size_t shownAt(const std::vector<SampleBuffer>& all, MediaTime time) {
    std::size_t shown = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].presentationTimeStamp() <= time) {
            shown = i;
        }
    }
    return shown;
}

// The two movies, written once for the suite, with what a whole read gives.
class AssetReaderTimeRangeTest : public ::testing::TestWithParam<Kind> {
protected:
    struct Movie {
        fs::path file;
        std::vector<SampleBuffer> pictures;
        std::vector<double> keyFrames; // seconds, as the container indexes them
        MixSamples mix;
    };

    static fs::path folder() {
        return fs::temp_directory_path() /
               ("zin-media-AssetReaderTimeRange-" + std::to_string(::getpid()));
    }

    static const Movie& movie(Kind kind) {
        auto found = s_movies.find(kind);
        if (found == s_movies.end()) {
            Movie m;
            fs::create_directories(folder());
            m.file = folder() / (kind == Kind::fragmentedMov ? "video.mov" : "movie.mp4");
            writeMovie(m.file, kind);
            m.pictures = readPictures(m.file, std::nullopt).buffers;
            for (const ProbedStream& stream : probe(m.file)) {
                if (stream.width > 0) {
                    m.keyFrames = stream.keyFrameTimes;
                }
            }
            m.mix = readMix(m.file, std::nullopt);
            found = s_movies.emplace(kind, std::move(m)).first;
        }
        return found->second;
    }

    static void TearDownTestSuite() {
        s_movies.clear();
        fs::remove_all(folder());
    }

    // A key frame with more than a second of pictures before it (a real-time movie also
    // has an early one, at half a second, so that a first fragment closes soon).
    static double keyAfterOneSecond(const Movie& m) {
        for (double key : m.keyFrames) {
            if (key > 1.0) {
                return key;
            }
        }
        return 0;
    }

    // What the movie has to be like for the cases below to mean anything.
    static void checkMovie(const Movie& m) {
        ASSERT_EQ(m.pictures.size(), static_cast<std::size_t>(kFrames));
        ASSERT_GE(m.keyFrames.size(), 3u) << "a key frame at least every 2 s";
        ASSERT_GT(keyAfterOneSecond(m), 1.0);
        ASSERT_EQ(m.mix.start, MediaTime::zero());
        ASSERT_GE(m.mix.samples.size(), static_cast<std::size_t>(5 * kRate * 2));
    }

    static inline std::map<Kind, Movie> s_movies;
};

TEST_P(AssetReaderTimeRangeTest, VideoStartsWithThePictureOnScreenAtTheStart) {
    const Movie& m = movie(GetParam());
    ASSERT_NO_FATAL_FAILURE(checkMovie(m));
    const double frame = 1.0 / kFps;
    const double key = keyAfterOneSecond(m);
    const double lastKey = m.keyFrames.back();
    const struct {
        const char* what;
        double seconds;
    } cases[] = {
        {"on a key frame", key},
        {"half a picture after a key frame", key + frame / 2},
        {"between the last two pictures before a key frame", key - frame / 2},
        {"just before a key frame", key - 0.0001},
        {"on a picture between key frames", key + 17 * frame},
        {"between two pictures between key frames", key + 17.4 * frame},
        {"in the last stretch between key frames", lastKey + 5.5 * frame},
        {"on the last picture", (kFrames - 1) * frame},
        {"past the end", 60.0},
        {"just after the start", 0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.seconds));
        const MediaTime start = MediaTime::fromSeconds(c.seconds, 90000);
        const Pictures read = readPictures(m.file, MediaTimeRange{.start = start});
        EXPECT_EQ(read.status, AssetReader::Status::completed);
        const std::size_t first = shownAt(m.pictures, start);
        ASSERT_EQ(read.buffers.size(), m.pictures.size() - first);
        for (std::size_t i = 0; i < read.buffers.size(); ++i) {
            const SampleBuffer& got = read.buffers[i];
            const SampleBuffer& want = m.pictures[first + i];
            ASSERT_EQ(got.presentationTimeStamp(), want.presentationTimeStamp())
                << "picture " << i << ": " << got.presentationTimeStamp().seconds() << " s, not "
                << want.presentationTimeStamp().seconds() << " s";
            // Decoding from the key frame gives the very pictures a whole read gives.
            ASSERT_TRUE(samePixels(*got.imageBuffer(), *want.imageBuffer())) << "picture " << i;
            if (i + 1 < read.buffers.size()) {
                ASSERT_EQ(got.duration(), want.duration()) << "picture " << i;
            }
        }
    }
}

TEST_P(AssetReaderTimeRangeTest, VideoStopsBeforeTheFirstPictureAtOrAfterTheEnd) {
    const Movie& m = movie(GetParam());
    ASSERT_NO_FATAL_FAILURE(checkMovie(m));
    const double frame = 1.0 / kFps;
    const double key = keyAfterOneSecond(m);
    const struct {
        double start, duration;
    } cases[] = {
        {key - frame / 2, 1.0},            // ends between two pictures
        {key + 3 * frame, 10 * frame},     // ends exactly on a picture: it is left out
        {key + 0.25 * frame, 0.5 * frame}, // inside one picture: that picture alone
        {0, 2 * frame},                    // from the start
        {(kFrames - 3) * frame, 10.0},     // past the movie's end: up to the last one
        {key, 0},                          // empty: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " for " + std::to_string(c.duration));
        const MediaTimeRange range{.start = MediaTime::fromSeconds(c.start, 90000),
                                   .duration = MediaTime::fromSeconds(c.duration, 90000)};
        const Pictures read = readPictures(m.file, range);
        EXPECT_EQ(read.status, AssetReader::Status::completed);
        // Presentation times in seconds (exact for these 1/30 s steps).
        std::vector<double> expected;
        if (c.duration > 0) {
            for (std::size_t i = shownAt(m.pictures, range.start); i < m.pictures.size(); ++i) {
                if (m.pictures[i].presentationTimeStamp() < range.end()) {
                    expected.push_back(m.pictures[i].presentationTimeStamp().seconds());
                }
            }
        }
        std::vector<double> got;
        for (const SampleBuffer& buffer : read.buffers) {
            got.push_back(buffer.presentationTimeStamp().seconds());
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_P(AssetReaderTimeRangeTest, AudioMixStartsAtTheSampleOfTheStartAndStopsAtTheEnd) {
    const Movie& m = movie(GetParam());
    ASSERT_NO_FATAL_FAILURE(checkMovie(m));
    const std::int64_t available = static_cast<std::int64_t>(m.mix.samples.size()) / 2;
    const struct {
        std::int64_t start;    // output frames at 48 kHz
        std::int64_t duration; // 0: to the end
    } cases[] = {
        {kRate, 0},   // whole second
        {112'593, 0}, // inside an AAC frame
        {static_cast<std::int64_t>(keyAfterOneSecond(m) * kRate) + 7, kRate / 2},
        {2'400, 10'000},                 // closer to the start than a seek's lead-in
        {3 * kRate + 511, 4096 * 3 + 5}, // a few whole buffers and a bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " for " + std::to_string(c.duration));
        MediaTimeRange range{.start = MediaTime::make(c.start, kRate)};
        if (c.duration > 0) {
            range.duration = MediaTime::make(c.duration, kRate);
        }
        const MixSamples read = readMix(m.file, range);
        EXPECT_EQ(read.status, AssetReader::Status::completed);
        EXPECT_EQ(read.start, range.start) << read.start.seconds() << " s";
        EXPECT_TRUE(read.contiguous);
        const std::int64_t frames = c.duration > 0 ? c.duration : available - c.start;
        ASSERT_EQ(static_cast<std::int64_t>(read.samples.size()), frames * 2);
        // The very samples a whole read has there: one sample off would change a 440 Hz
        // tone at this level by hundreds of steps.
        int worst = 0;
        for (std::size_t i = 0; i < read.samples.size(); ++i) {
            worst =
                std::max(worst, std::abs(read.samples[i] -
                                         m.mix.samples[static_cast<std::size_t>(c.start * 2) + i]));
        }
        EXPECT_LE(worst, 2);
    }

    // A range past the end holds no sound.
    const MixSamples after = readMix(m.file, MediaTimeRange{.start = MediaTime::make(60, 1)});
    EXPECT_TRUE(after.samples.empty());
    EXPECT_EQ(after.status, AssetReader::Status::completed);
}

// The picture's and the sound's readers sharing one demuxer, each in a thread of its own
// as in an export, get what readers of their own get: from a whole movie, from a later
// start (where each moves on its own) and, for the recorder's movie, from one cut short
// as by a recorder that was killed (the cut falls inside a sample of one track while the
// other's samples of the same time lie before it).
TEST_P(AssetReaderTimeRangeTest, ReadersSharingADemuxerGetWhatReadersOfTheirOwnGet) {
    const Movie& m = movie(GetParam());
    ASSERT_NO_FATAL_FAILURE(checkMovie(m));
    const std::optional<MediaTimeRange> whole;
    const std::optional<MediaTimeRange> later =
        MediaTimeRange{.start = MediaTime::fromSeconds(keyAfterOneSecond(m) + 0.25, 600)};
    std::vector<std::pair<fs::path, std::optional<MediaTimeRange>>> cases{{m.file, whole},
                                                                          {m.file, later}};
    if (GetParam() == Kind::fragmentedMov) {
        for (const int tenths : {3, 7}) {
            const fs::path cut = folder() / ("cut" + std::to_string(tenths) + ".mov");
            fs::copy_file(m.file, cut, fs::copy_options::overwrite_existing);
            fs::resize_file(cut, fs::file_size(m.file) * tenths / 10);
            cases.emplace_back(cut, whole);
        }
    }
    for (const auto& [file, range] : cases) {
        SCOPED_TRACE(file.filename().string() + (range ? " from later" : " whole"));
        const Pictures ownPictures = readPictures(file, range);
        const MixSamples ownMix = readMix(file, range);
        ASSERT_FALSE(ownPictures.buffers.empty());
        const auto demuxer = std::make_shared<SharedDemuxer>(file);
        MixSamples mix;
        std::thread sound([&] { mix = readMix(file, range, demuxer); });
        const Pictures pictures = readPictures(file, range, demuxer);
        sound.join();

        EXPECT_EQ(pictures.status, ownPictures.status);
        ASSERT_EQ(pictures.buffers.size(), ownPictures.buffers.size());
        for (std::size_t i = 0; i < pictures.buffers.size(); ++i) {
            EXPECT_EQ(pictures.buffers[i].presentationTimeStamp(),
                      ownPictures.buffers[i].presentationTimeStamp())
                << i;
            EXPECT_TRUE(samePixels(*pictures.buffers[i].imageBuffer(),
                                   *ownPictures.buffers[i].imageBuffer()))
                << i;
        }
        EXPECT_EQ(mix.status, ownMix.status);
        EXPECT_EQ(mix.start, ownMix.start);
        EXPECT_EQ(mix.contiguous, ownMix.contiguous);
        EXPECT_EQ(mix.samples, ownMix.samples);
    }
    EXPECT_EQ(readPictures(m.file, std::nullopt).buffers.size(), m.pictures.size());
}

INSTANTIATE_TEST_SUITE_P(Movies, AssetReaderTimeRangeTest,
                         ::testing::Values(Kind::fragmentedMov, Kind::mp4), kindName);

TEST(AssetReaderTimeRangeRulesTest, RangeIsSetBeforeReadingAndMustBeValid) {
    MediaTempDir dir;
    {
        MovieWriter writer(dir / "short.mov", MovieFileType::quickTimeMovie);
        VideoOutputSettings settings;
        settings.width = 64;
        settings.height = 64;
        auto video = MovieWriterInput::video(settings);
        writer.add(video);
        ASSERT_TRUE(writer.startWriting());
        writer.startSession(MediaTime::zero());
        ASSERT_TRUE(video->append(
            SampleBuffer::withImage(solidPicture(64, 64, {10, 20, 30}), MediaTime::zero())));
        writer.endSession(MediaTime::make(1, 10));
        ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);
    }
    MediaAsset asset(dir / "short.mov");
    AssetReader reader(asset);
    EXPECT_EQ(reader.timeRange(), MediaTimeRange::all());
    EXPECT_THROW(reader.setTimeRange(MediaTimeRange{.start = MediaTime::make(-1, 10)}),
                 std::invalid_argument);
    EXPECT_THROW(reader.setTimeRange(MediaTimeRange{.start = MediaTime::invalid()}),
                 std::invalid_argument);
    EXPECT_THROW(reader.setTimeRange(MediaTimeRange{.start = MediaTime::zero(),
                                                    .duration = MediaTime::make(-1, 10)}),
                 std::invalid_argument);
    EXPECT_EQ(reader.timeRange(), MediaTimeRange::all());

    const MediaTimeRange range{.start = MediaTime::make(1, 20), .duration = MediaTime::make(1, 20)};
    reader.setTimeRange(range);
    EXPECT_EQ(reader.timeRange(), range);
    EXPECT_EQ(range.end(), MediaTime::make(1, 10));
    auto output = std::make_shared<AssetReaderTrackOutput>(asset.loadTracks(MediaType::video)[0]);
    reader.add(output);
    ASSERT_TRUE(reader.startReading());
    EXPECT_THROW(reader.setTimeRange(MediaTimeRange::all()), std::logic_error);
    // The single picture is on screen during the whole range.
    const auto picture = output->copyNextSampleBuffer();
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->presentationTimeStamp(), MediaTime::zero());
    EXPECT_FALSE(output->copyNextSampleBuffer().has_value());
    EXPECT_EQ(reader.status(), AssetReader::Status::completed);
}

} // namespace
} // namespace zin

namespace zin {
namespace {

// A stream shared through a demuxer has one reader, which reads it once from the start;
// the others' packets read on the way are kept for them.
TEST(AssetReaderTimeRangeRulesTest, ASharedStreamIsReadOnceFromTheStart) {
    MediaTempDir dir;
    ASSERT_NO_FATAL_FAILURE(writeMovie(dir / "movie.mp4", Kind::mp4));
    ASSERT_NO_FATAL_FAILURE(writeMovie(dir / "other.mp4", Kind::mp4));
    const MediaAsset asset(dir / "movie.mp4");
    const AssetTrack video = asset.loadTracks(MediaType::video).at(0);
    const AssetTrack sound = asset.loadTracks(MediaType::audio).at(0);
    EXPECT_THROW(AssetReader(asset, nullptr), std::invalid_argument);
    EXPECT_THROW(AssetReader(asset, std::make_shared<SharedDemuxer>(dir / "other.mp4")),
                 std::invalid_argument);

    FramePtr frame = makeFrame();
    const auto demuxer = std::make_shared<SharedDemuxer>(dir / "movie.mp4");
    EXPECT_THROW(demuxer->share(99), std::out_of_range);
    auto soundDecoder = std::make_unique<StreamDecoder>(demuxer, sound);
    {
        StreamDecoder pictures(demuxer, video);
        EXPECT_THROW(StreamDecoder(demuxer, video), std::logic_error);
        pictures.seekBefore(MediaTime::zero()); // where it is
        EXPECT_THROW(pictures.seekBefore(MediaTime::make(2, 1)), std::logic_error);
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(pictures.nextFrame(frame.get()));
        }
        EXPECT_THROW(pictures.seekBefore(MediaTime::zero()), std::logic_error);
    }
    // Nobody takes up a stream where its reader stopped, nor one the demuxer has read past.
    EXPECT_THROW(StreamDecoder(demuxer, video), std::logic_error);
    // The sound read while the pictures were read was kept: all of it decodes.
    int frames = 0;
    while (soundDecoder->nextFrame(frame.get())) {
        ++frames;
    }
    StreamDecoder own(dir / "movie.mp4", sound);
    int ownFrames = 0;
    while (own.nextFrame(frame.get())) {
        ++ownFrames;
    }
    EXPECT_EQ(frames, ownFrames);
    EXPECT_GT(frames, 6 * kRate / 1024 - 2);
}

} // namespace
} // namespace zin
