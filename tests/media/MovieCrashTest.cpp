// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaTestSupport.h"

#include "media/TrackEncoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zin {
namespace {

using namespace zin::test;

// A running media_writer_child: its pid (0 when it could not be started) and its stdout.
struct WriterChild {
    pid_t pid = 0;
    FILE* lines = nullptr;
};

WriterChild spawnWriterChild(const std::string& helper, const fs::path& movie, bool paced) {
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string path = movie.string();
    std::string pacedFlag = "--paced";
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(path.c_str()),
                    paced ? pacedFlag.data() : nullptr, nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, helper.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {};
    }
    return {child, fdopen(out[0], "r")};
}

// A recording whose process dies (kill -9) mid-write still loads and plays up to its last
// complete fragment: at most about 2 s of media plus what sat in the encoder are lost.
TEST(MovieCrashTest, KilledWriterLeavesAMovieThatLoadsAndPlays) {
    MediaTempDir dir;
    const fs::path movie = dir / "video.mov";
    const std::string helper = std::string(ZIN_BINARY_DIR) + "/bin/media_writer_child";
    ASSERT_TRUE(fs::exists(helper)) << helper;

    // Paced like a recorder, so that the kill below lands where it is meant to even on a
    // loaded machine.
    WriterChild writer = spawnWriterChild(helper, movie, true);
    ASSERT_GT(writer.pid, 0);
    pid_t child = writer.pid;
    FILE* lines = writer.lines;

    // Let it write at least 7 s of media, then kill it without warning: at 8 s, well
    // between the fragment written at 6.5 s and the one due at 8.5 s, so the kill does not
    // tear a fragment while the kernel takes it (which would leave a gap in the pictures).
    int appended = 0;
    char line[64];
    while (appended < 8 && std::fgets(line, sizeof line, lines) != nullptr) {
        std::sscanf(line, "t=%d", &appended);
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::fclose(lines);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    ASSERT_GE(appended, 7);

    MediaAsset asset(movie);
    ASSERT_EQ(asset.loadTracks(MediaType::video).size(), 1u);
    ASSERT_EQ(asset.loadTracks(MediaType::audio).size(), 2u);
    EXPECT_GE(asset.durationSeconds(), appended - 3.0);

    // Every picture up to the lost tail decodes, in order, without a gap.
    const auto pictures = readAllPictures(movie);
    ASSERT_FALSE(pictures.empty());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].presentationTimeStamp(), MediaTime::make(static_cast<int>(i), 30));
    }
    EXPECT_GE(pictures.back().presentationTimeStamp().seconds(), appended - 3.0);

    // Both audio tracks mix without an error too.
    AssetReader reader(asset);
    auto mix = std::make_shared<AssetReaderAudioMixOutput>(asset.loadTracks(MediaType::audio));
    reader.add(mix);
    ASSERT_TRUE(reader.startReading());
    double seconds = 0;
    while (auto buffer = mix->copyNextSampleBuffer()) {
        seconds = (buffer->presentationTimeStamp() + buffer->duration()).seconds();
    }
    EXPECT_EQ(reader.status(), AssetReader::Status::completed)
        << (reader.error() ? reader.error()->what() : "");
    EXPECT_GE(seconds, appended - 3.0);
}

// The first fragment closes half a second into the movie, so a recording killed just
// after its first second still plays from time zero instead of leaving an empty file.
TEST(MovieCrashTest, WriterKilledAfterItsFirstSecondLeavesAPlayableStart) {
    MediaTempDir dir;
    const fs::path movie = dir / "video.mov";
    const std::string helper = std::string(ZIN_BINARY_DIR) + "/bin/media_writer_child";
    ASSERT_TRUE(fs::exists(helper)) << helper;

    WriterChild writer = spawnWriterChild(helper, movie, true);
    ASSERT_GT(writer.pid, 0);
    int appended = 0;
    char line[64];
    while (appended < 1 && std::fgets(line, sizeof line, writer.lines) != nullptr) {
        std::sscanf(line, "t=%d", &appended);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(writer.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer.pid, &status, 0), writer.pid);
    std::fclose(writer.lines);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    ASSERT_EQ(appended, 1);

    const MediaAsset asset(movie);
    ASSERT_EQ(asset.loadTracks(MediaType::video).size(), 1u);
    EXPECT_GE(asset.durationSeconds(), kRealTimeFirstKeyFrameSeconds - 1.0 / 30);
    const auto pictures = readAllPictures(movie);
    ASSERT_GE(pictures.size(), 15u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].presentationTimeStamp(), MediaTime::make(static_cast<int>(i), 30));
    }
}

// A movie cut off in the middle of a fragment (the kernel wrote only part of it) reads
// up to the cut: the damaged tail ends the stream instead of failing the reader.
TEST(MovieCrashTest, MovieCutInsideAFragmentReadsUpToTheCut) {
    MediaTempDir dir;
    {
        MovieWriter writer(dir / "whole.mov", MovieFileType::quickTimeMovie);
        VideoOutputSettings settings;
        settings.width = 160;
        settings.height = 120;
        auto video = MovieWriterInput::video(settings);
        video->setExpectsMediaDataInRealTime(true);
        writer.add(video);
        ASSERT_TRUE(writer.startWriting());
        writer.startSession(MediaTime::zero());
        for (int i = 0; i < 180; ++i) {
            while (!video->isReadyForMoreMediaData()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(video->append(
                SampleBuffer::withImage(busyPicture(160, 120, i), MediaTime::make(i, 30))));
        }
        ASSERT_EQ(writer.finishWritingAndWait(), MovieWriter::Status::completed);
    }
    const auto size = fs::file_size(dir / "whole.mov");
    {
        std::ifstream in(dir / "whole.mov", std::ios::binary);
        std::vector<char> bytes(size * 6 / 10);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(dir / "cut.mov", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto pictures = readAllPictures(dir / "cut.mov");
    // The cut falls in the second of three 2 s fragments: the first plays whole; of the
    // second, what lies before the cut (a picture whose data was cut off is skipped).
    ASSERT_GE(pictures.size(), 60u);
    EXPECT_LT(pictures.size(), 180u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (i < 60) {
            ASSERT_EQ(pictures[i].presentationTimeStamp(),
                      MediaTime::make(static_cast<int>(i), 30));
        } else {
            ASSERT_GT(pictures[i].presentationTimeStamp(), pictures[i - 1].presentationTimeStamp());
        }
    }
}

} // namespace
} // namespace zin
