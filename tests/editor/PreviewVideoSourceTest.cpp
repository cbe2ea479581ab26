// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's picture source: the picture it gives for a time, and what it reads
// ahead into its cache after a still picture.
#include "editor/EditorTestSupport.h"

#include "editor/PreviewVideoSource.h"

#include <cmath>

namespace zin {
namespace {

using test::MediaTempDir;

// The pictures of the editor's test recording are 0.1 s apart from time 0.
double shownPictureTime(double seconds) {
    return std::floor(seconds * 10 + 1e-6) / 10;
}

double pictureTime(const SampleBuffer& picture) {
    return picture.presentationTimeStamp().seconds();
}

// Pictures cached for a later stretch of the movie must not keep the source from
// reading ahead after a still picture further back.
TEST(PreviewVideoSourceTest, ReadsAheadAfterAStillPictureWhateverElseIsCached) {
    MediaTempDir dir;
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    PreviewVideoSource source;
    for (double t = 1.0; t < 1.95; t += 0.1) {
        ASSERT_TRUE(source.frameAt(recording.videoURL, t));
    }
    const std::optional<SampleBuffer> still = source.frameAt(recording.videoURL, 0.1);
    ASSERT_TRUE(still);
    EXPECT_NEAR(pictureTime(*still), 0.1, 1e-6);
    EXPECT_FALSE(source.cached(recording.videoURL, 0.45));
    int read = 0;
    while (read < 40 && source.readAhead(recording.videoURL, 0.1)) {
        ++read;
    }
    EXPECT_GT(read, 0);
    EXPECT_LT(read, 40); // it stops once half the cache lies ahead
    for (const double t : {0.1, 0.25, 0.45}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(source.cached(recording.videoURL, t));
        const std::optional<SampleBuffer> picture = source.frameAt(recording.videoURL, t);
        ASSERT_TRUE(picture);
        EXPECT_NEAR(pictureTime(*picture), shownPictureTime(t), 1e-6);
    }
}

// Forward within a few pictures, forward past key frames, back, between two pictures
// and onto the last: always the latest picture not later than the time; a seek given
// up on the way gives none and leaves the source able to answer the next time.
TEST(PreviewVideoSourceTest, GivesTheLatestPictureNotLaterThanTheTime) {
    MediaTempDir dir;
    const PlioRecording recording = test::writeEditorTestRecording(dir.path() / "rec");
    PreviewVideoSource source;
    for (const double t : {0.0, 0.2, 0.35, 1.75, 0.6, 0.05, 1.9, 1.3, 1.29, 0.99}) {
        SCOPED_TRACE(t);
        const std::optional<SampleBuffer> picture = source.frameAt(recording.videoURL, t);
        ASSERT_TRUE(picture);
        EXPECT_NEAR(pictureTime(*picture), shownPictureTime(t), 1e-6);
    }
    // Given up at once: nothing comes back, and the following time is still right.
    source.reset();
    ASSERT_TRUE(source.frameAt(recording.videoURL, 0.0));
    EXPECT_FALSE(source.frameAt(recording.videoURL, 1.55, [] { return true; }));
    for (const double t : {1.55, 0.75}) {
        SCOPED_TRACE(t);
        const std::optional<SampleBuffer> picture = source.frameAt(recording.videoURL, t);
        ASSERT_TRUE(picture);
        EXPECT_NEAR(pictureTime(*picture), shownPictureTime(t), 1e-6);
    }
}

} // namespace
} // namespace zin
