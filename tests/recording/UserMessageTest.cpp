// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/PlioError.h"

#include "i18n/Lang.h"
#include "media/FFmpeg.h"
#include "media/MediaAsset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;

// Checks the sentence a user sees for an exception. Each case throws a real exception, the test
// captures it as an exception_ptr and compares what userMessage makes of it with an exact English
// text. The language is a setting shared by the whole process, so the fixture fixes it before each
// test and hands it back to the system choice afterwards.
class UserMessageTest : public ::testing::Test {
protected:
    void SetUp() override { Lang::shared().setChoice(AppLanguage::en); }
    void TearDown() override { Lang::shared().setChoice(AppLanguage::system); }
};

// The texts that reached the user bare ("Operation not permitted", "Cannot allocate
// memory", "no decoder for none"), each said with its file and a plain cause; what is
// not one of them passes through as it was.
TEST_F(UserMessageTest, FileFailuresNameTheFileAndACause) {
    const fs::path movie = "/recordings/a b/video.mov";
    const fs::path track = "/recordings/a b/track.json";
    const fs::path folder = "/recordings/new";
    // The exception is thrown by a function rather than stored, so each case can use its own type
    // and the captured pointer keeps that type.
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string expected;
    };
    // The third argument of fileMediaError turns “Cannot read” into “Cannot write”. It also
    // changes the cause for ENOMEM: a read blames damage or too little memory, because a damaged
    // file can ask for absurd amounts, while a write blames memory alone.
    const std::vector<Case> cases = {
        {"reading, not permitted", [&] { throw fileMediaError(movie, AVERROR(EPERM)); },
         "Cannot read “/recordings/a b/video.mov”: permission denied."},
        {"reading, access denied", [&] { throw fileMediaError(movie, AVERROR(EACCES)); },
         "Cannot read “/recordings/a b/video.mov”: permission denied."},
        {"writing, not permitted", [&] { throw fileMediaError(movie, AVERROR(EPERM), true); },
         "Cannot write “/recordings/a b/video.mov”: permission denied."},
        {"reading, out of memory", [&] { throw fileMediaError(movie, AVERROR(ENOMEM)); },
         "Cannot read “/recordings/a b/video.mov”: the file is damaged or needs more memory "
         "than is available."},
        {"writing, out of memory", [&] { throw fileMediaError(movie, AVERROR(ENOMEM), true); },
         "Cannot write “/recordings/a b/video.mov”: there is not enough memory."},
        {"writing, disk full", [&] { throw fileMediaError(movie, AVERROR(ENOSPC), true); },
         "Cannot write “/recordings/a b/video.mov”: the disk is full."},
        {"no video decoder",
         [&] {
             // The technical text must not show through. The sentence is built from the path and
             // the media type passed beside it, and the type decides between “a video track” and
             // “an audio track”.
             throw MediaError::undecodable(movie.string() + ": no decoder for none", movie,
                                           MediaType::video);
         },
         "“/recordings/a b/video.mov” has a video track in a format this version cannot "
         "decode."},
        {"no audio decoder",
         [&] {
             throw MediaError::undecodable(movie.string() + ": no decoder for none", movie,
                                           MediaType::audio);
         },
         "“/recordings/a b/video.mov” has an audio track in a format this version cannot "
         "decode."},
        {"track file, not permitted",
         [&] {
             throw fs::filesystem_error("cannot open file", track,
                                        std::error_code(EPERM, std::generic_category()));
         },
         "Cannot read “/recordings/a b/track.json”: permission denied."},
        {"recording folder, access denied",
         [&] {
             // The same kind of exception as for the track file, yet this one must be worded as a
             // failed write, since creating a folder is one.
             throw fs::filesystem_error("cannot create the recording folder", folder,
                                        std::error_code(EACCES, std::generic_category()));
         },
         "Cannot write “/recordings/new”: permission denied."},
        {"memory", [] { throw std::bad_alloc(); }, "There is not enough memory to go on."},
        // Everything else keeps its own text.
        {"damaged data", [&] { throw fileMediaError(movie, AVERROR_INVALIDDATA); },
         fileMediaError(movie, AVERROR_INVALIDDATA).what()},
        {"a missing file",
         [&] {
             // ENOENT is not among the reworded causes. The expected text comes from an identical
             // exception, because the standard library composes what() and its wording can differ
             // between implementations.
             throw fs::filesystem_error("cannot open file", track,
                                        std::error_code(ENOENT, std::generic_category()));
         },
         fs::filesystem_error("cannot open file", track,
                              std::error_code(ENOENT, std::generic_category()))
             .what()},
        {"a media error about no file", [] { throw MediaError("H.264 encoder: broken"); },
         "H.264 encoder: broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::exception_ptr error;
        try {
            c.raise();
        } catch (...) {
            // current_exception keeps the exception object alive after the handler ends, so it can
            // be examined outside the catch block.
            error = std::current_exception();
        }
        // The pointer is null when raise() returned without throwing, and then there is nothing to
        // word.
        ASSERT_TRUE(error);
        EXPECT_EQ(userMessage(error, "fallback"), c.expected);
    }
    // An int is no std::exception and has no text of its own, so the caller's fallback is used.
    EXPECT_EQ(userMessage(std::make_exception_ptr(42), "fallback"), "fallback");
}

} // namespace
} // namespace zin
