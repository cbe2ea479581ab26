// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/Track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;

// Checks how a track turns into JSON text and back, how that text is written to and read from
// disk, and how click times are derived from samples. The encoder is first pinned against literal
// strings; after that, decoding encoded text and comparing whole tracks stands in for checks of
// single members. Decoding is also fed handwritten JSON, both accepted and refused, where a
// refusal has to name the member at fault. The file tests share a fixture that gives each test its
// own directory, and they count its entries to find stray files, so it has to start empty.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class TrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable
        // string, and afterwards it holds the real path. If it returns null, the fatal assertion
        // keeps the test body from running.
        std::string pattern = (fs::temp_directory_path() / "zin-track-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Reads in binary mode so the bytes come back unaltered. A file that cannot be opened gives an
    // empty string rather than an error, which still fails a comparison with non-empty text.
    static std::string slurp(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path m_dir;
};

// The numbers need up to 17 significant digits: 1.0000000000000002 is the next double after 1, so
// an encoder that rounds to fewer digits loses it. The non-finite test spoils samples 0, 1 and 2
// by index, so keep at least three samples here.
Track sampleTrack() {
    return Track{.version = 1,
                 .duration = 12.345678901234567,
                 .width = 2880,
                 .height = 1800,
                 .samples = {{0, 0.5, 0.5, false},
                             {0.016712345678901234, -0.1, 1, true},
                             {1.0 / 3.0, 1.0000000000000002, 2.0 / 3.0, true}},
                 .audio = std::vector<std::string>{"system", "mic"}};
}

TEST_F(TrackTest, EncodesOneCompactLineInTheDocumentedShape) {
    // Version and audio are left at their defaults, which the expected text shows as 1 and as no
    // audio member at all. Whole doubles appear without a fraction: y = 1.0 is written as 1.
    Track track{.duration = 2.5,
                .width = 1920,
                .height = 1080,
                .samples = {{0, -0.1, 1, true}, {0.25, 0.5, 0.75, false}}};
    EXPECT_EQ(track.encode(), "{\"version\":1,\"duration\":2.5,\"width\":1920,\"height\":1080,"
                              "\"samples\":[{\"t\":0,\"x\":-0.1,\"y\":1,\"down\":true},"
                              "{\"t\":0.25,\"x\":0.5,\"y\":0.75,\"down\":false}]}");

    track.audio = std::vector<std::string>{"system", "mic"};
    // With no samples the member must still be written, as an empty array, because decoding
    // refuses a track that lacks it.
    track.samples.clear();
    EXPECT_EQ(track.encode(), "{\"version\":1,\"duration\":2.5,\"width\":1920,\"height\":1080,"
                              "\"samples\":[],\"audio\":[\"system\",\"mic\"]}");
}

TEST_F(TrackTest, EveryFiniteDoubleRoundTripsExactly) {
    // Covers both ends of the double range, the smallest subnormal, and magnitudes where the
    // shortest text may be plain digits or an exponent.
    const std::vector<double> values = {
        0.1,
        1.0 / 3.0,
        2.0,
        -0.0000001,
        1e-300,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(),
        9007199254740993.0,    // past 2^53
        1.2345678901234567e20, // shortest form is 21 plain digits
        -9.87654321098765e19,
        123456.78901234567,
    };
    Track track = sampleTrack();
    for (double v : values) {
        // Each value goes through as a magnitude in t, as itself in x and negated in y, so both
        // signs are covered while times stay non-negative. For -0.0000001 that gives t = 1e-7, x =
        // -1e-7, y = 1e-7 and down = false.
        track.samples.push_back({std::fabs(v), v, -v, v > 0});
    }
    // This is above the 64-bit integer limit of about 9.22e18, so a duration written as plain
    // digits must still be read as a double.
    track.duration = 1.2345678901234567e20;
    EXPECT_EQ(Track::decode(track.encode()), track);
    // -0.0 == 0.0 is true, so comparing tracks would not notice a lost sign; only signbit tells
    // the two apart.
    track.samples.push_back({0, -0.0, 0, false});
    const Track signedZero = Track::decode(track.encode());
    EXPECT_TRUE(std::signbit(signedZero.samples.back().x)) << "-0 keeps its sign";

    // Version 7 and zero sizes show that decoding neither insists on one version nor demands a
    // positive width or height.
    Track quiet{.version = 7, .duration = 0, .width = 0, .height = 0};
    EXPECT_EQ(Track::decode(quiet.encode()), quiet);
    // An audio list that is present but empty differs from an absent one, so the encoder has to
    // write [] here instead of leaving the member out.
    quiet.audio = std::vector<std::string>{};
    EXPECT_EQ(Track::decode(quiet.encode()), quiet) << "an empty list stays an empty list";
    // The text holds a quote, a backslash and a line feed. Unescaped, the first two would break
    // the JSON string and the last would break the one-line form.
    quiet.audio = std::vector<std::string>{"we\"ird\\\n kind"};
    EXPECT_EQ(Track::decode(quiet.encode()), quiet) << "texts are escaped";
}

TEST_F(TrackTest, NonFiniteNumbersFailEncodingAndNothingIsWritten) {
    // Pairs a change that makes one number non-finite with the quoted member name that the error
    // text must contain. The lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* member;
        void (*spoil)(Track&);
    };
    const Case cases[] = {
        {"\"duration\"", [](Track& t) { t.duration = kInf; }},
        {"\"samples[1].t\"", [](Track& t) { t.samples[1].t = kNaN; }},
        {"\"samples[2].x\"", [](Track& t) { t.samples[2].x = -kInf; }},
        {"\"samples[0].y\"", [](Track& t) { t.samples[0].y = kNaN; }},
    };
    const fs::path file = m_dir / "track.json";
    const std::string earlier = "{\"earlier\":true}";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // write() touches the file. The content is no valid track, so it cannot be mistaken for
    // something write() produced.
    std::ofstream(file) << earlier;
    for (const Case& c : cases) {
        Track track = sampleTrack();
        c.spoil(track);
        // Only TrackEncodeError is caught. Returning normally is recorded as a failure, and an
        // exception of another type leaves the test and fails it too.
        try {
            track.encode();
            ADD_FAILURE() << c.member << " encoded";
        } catch (const TrackEncodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.member), std::string::npos) << e.what();
        }
        // Tried on an existing file and on a new name: the first must keep its old bytes, the
        // second must not come into being.
        EXPECT_THROW(track.write(file), TrackEncodeError);
        EXPECT_EQ(slurp(file), earlier) << c.member;
        EXPECT_THROW(track.write(m_dir / "new.json"), TrackEncodeError);
        EXPECT_FALSE(fs::exists(m_dir / "new.json"));
    }
    // After four cases with two refused writes each, track.json must be the only entry in the
    // directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1)
        << "no temporary file may be left behind";
}

TEST_F(TrackTest, WriteReplacesTheFileAndReadGivesItBack) {
    const fs::path file = m_dir / "track.json";
    std::ofstream(file) << "old";
    const Track track = sampleTrack();
    track.write(file);
    EXPECT_EQ(Track::read(file), track);
    const std::string bytes = slurp(file);
    // Not even a trailing line feed is allowed: the file is exactly the one line.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    // Trouble with the path is reported as filesystem_error, not as a decode or encode error. The
    // three cases are a missing file, a directory in place of a file, and a missing parent folder.
    EXPECT_THROW(Track::read(m_dir / "missing.json"), fs::filesystem_error);
    EXPECT_THROW(Track::read(m_dir), fs::filesystem_error);
    EXPECT_THROW(track.write(m_dir / "no-such-folder" / "track.json"), fs::filesystem_error);
}

// The members before the samples, without braces, so that a case can append its own and close the
// object with object(). The values 640, 480 and 1 are also the defaults of Case in the next test
// and must change together with them.
const std::string kHead = "\"version\":1,\"duration\":10,\"width\":640,\"height\":480";

std::string object(const std::string& members) {
    return "{" + members + "}";
}

TEST_F(TrackTest, ReadingAcceptsWhatTheFormatAllows) {
    const std::string samples = ",\"samples\":[{\"t\":0.5,\"x\":0.25,\"y\":0.75,\"down\":true}]";
    // The defaults match kHead, so a case lists only what differs from it. Every case must decode
    // to duration 10 and the same single sample.
    struct Case {
        std::string json;
        std::optional<std::vector<std::string>> audio;
        std::int64_t width = 640;
        std::int64_t height = 480;
        std::int64_t version = 1;
    };
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    // For cases that write their own version and sizes in place of kHead.
    const std::string after = ",\"duration\":10" + samples;
    // 9007199254740993 is 2^53 + 1, which no double can hold: a width read by way of a double
    // would come out as 9007199254740992. -9.2233720368547758e18, in turn, is a double that equals
    // exactly -2^63, the lowest allowed integer.
    const Case cases[] = {
        {object(kHead + samples), std::nullopt},
        // Integers are 64-bit, also when written with an exponent or a zero fraction.
        {object("\"version\":1,\"width\":3000000000,\"height\":4294967296" + after), std::nullopt,
         3000000000, 4294967296},
        {object("\"version\":-9223372036854775808,\"width\":9223372036854775807,"
                "\"height\":-1" +
                after),
         std::nullopt, most, -1, least},
        {object("\"version\":1,\"width\":3e9,\"height\":-9.2233720368547758e18" + after),
         std::nullopt, 3000000000, least},
        {object("\"version\":1,\"width\":9007199254740993,\"height\":480" + after), std::nullopt,
         9007199254740993},
        {object(kHead + samples + ",\"audio\":null"), std::nullopt},
        {object(kHead + samples + ",\"audio\":[\"mic\"]"), std::vector<std::string>{"mic"}},
        // Unknown members of any shape, members in another order, whitespace.
        {" {\"extra\":{\"a\":[1,{}]}, \"audio\" : [\"system\",\"mic\"],"
         "\"samples\":[{\"down\":true,\"note\":null,\"y\":0.75,\"x\":0.25,\"t\":0.5}],"
         "\"height\":480,\"width\":640.0,\"duration\":1e1,\"version\":1} \n",
         std::vector<std::string>{"system", "mic"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Track track = Track::decode(c.json);
        EXPECT_EQ(track.audio, c.audio);
        EXPECT_EQ(track.duration, 10);
        EXPECT_EQ(track.width, c.width);
        EXPECT_EQ(track.height, c.height);
        EXPECT_EQ(track.version, c.version);
        ASSERT_EQ(track.samples.size(), 1u);
        // 0.5, 0.25 and 0.75 are exact in binary, so exact comparison is right here.
        EXPECT_EQ(track.samples[0], (CursorSample{0.5, 0.25, 0.75, true}));
        EXPECT_EQ(Track::decode(track.encode()), track) << "written back exactly";
    }

    // A different version, a zero duration and no samples are all accepted, and asking such a
    // track for clicks gives an empty list.
    const Track other =
        Track::decode("{\"version\":2,\"duration\":0,\"width\":1,\"height\":1,\"samples\":[]}");
    EXPECT_EQ(other.version, 2);
    EXPECT_TRUE(other.samples.empty());
    EXPECT_TRUE(other.clickTimes().empty());
}

TEST_F(TrackTest, ReadingRejectsInvalidTracksNamingTheMember) {
    // Leaves the array open on purpose: a case can add a second sample, close it with ], or leave
    // it open to get broken JSON.
    const std::string one = ",\"samples\":[{\"t\":0,\"x\":0,\"y\":0,\"down\":false}";
    struct Case {
        std::string json;
        std::string expected; // part of what()
    };
    // Missing, null, wrong type and out of range are told apart in the message. For the range,
    // 9223372036854775808 is one above the largest 64-bit integer, while 1e19 and -9.3e18 lie
    // beyond either end in exponent form.
    const Case cases[] = {
        {object(kHead), "\"samples\" is missing"},
        {object("\"version\":1,\"width\":640,\"height\":480,\"samples\":[]"), "\"duration\""},
        {object("\"duration\":1,\"width\":640,\"height\":480,\"samples\":[]"), "\"version\""},
        {object(kHead + one + ",{\"t\":1,\"x\":0,\"y\":0}]"), "\"samples[1].down\" is missing"},
        {object(kHead + ",\"samples\":[{\"t\":null,\"x\":0,\"y\":0,\"down\":false}]"),
         "\"samples[0].t\" is null"},
        {object(kHead + ",\"samples\":[{\"t\":0,\"x\":\"0\",\"y\":0,\"down\":false}]"),
         "\"samples[0].x\" must be a number"},
        {object(kHead + ",\"samples\":[{\"t\":0,\"x\":0,\"y\":0,\"down\":1}]"),
         "\"samples[0].down\""},
        {object(kHead + ",\"samples\":[7]"), "\"samples[0]\" must be an object"},
        {object(kHead + ",\"samples\":null"), "\"samples\" is null"},
        {object(kHead + ",\"samples\":{}"), "\"samples\" must be an array"},
        {object("\"version\":1,\"duration\":1,\"width\":1.5,\"height\":480,\"samples\":[]"),
         "\"width\" must be an integer"},
        {object("\"version\":1,\"duration\":1,\"width\":640,\"height\":null,\"samples\":[]"),
         "\"height\" is null"},
        {object("\"version\":1,\"duration\":1,\"width\":1e19,\"height\":480,\"samples\":[]"),
         "\"width\" is out of range"},
        {object("\"version\":1,\"duration\":1,\"width\":640,\"height\":9223372036854775808,"
                "\"samples\":[]"),
         "\"height\" is out of range"},
        {object("\"version\":-9.3e18,\"duration\":1,\"width\":640,\"height\":480,"
                "\"samples\":[]"),
         "\"version\" is out of range"},
        {object("\"version\":\"1\",\"duration\":1,\"width\":640,\"height\":480,\"samples\":[]"),
         "\"version\" must be an integer"},
        {object("\"version\":1,\"duration\":-0.5,\"width\":640,\"height\":480,\"samples\":[]"),
         "\"duration\" must not be negative"},
        {object(kHead + one + "],\"audio\":\"system\""), "\"audio\" must be an array"},
        {object(kHead + one + "],\"audio\":[\"system\",2]"), "\"audio[1]\" must be a text"},
        // Numbers beyond the double range are not finite: the parser refuses them.
        {object("\"version\":1,\"duration\":1e400,\"width\":640,\"height\":480,\"samples\":[]"),
         "not valid JSON"},
        {"[1,2]", "top level must be an object"},
        {"", "not valid JSON"},
        {object(kHead + one + "]") + "x", "not valid JSON"},
        {object(kHead + one + "],\"unknown\":[1,,2]"), "not valid JSON"},
        {object(kHead + one), "not valid JSON"},
    };
    for (const Case& c : cases) {
        try {
            Track::decode(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const TrackDecodeError& e) {
            // Only a part of the message is compared, so the wording around it may change as long
            // as the member and the reason stay.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.json << "\n  what(): " << e.what();
        }
    }
}

TEST_F(TrackTest, ClickTimesAreTheStartsOfPresses) {
    // Sample i gets the time i + 1, so an expected time is the 1-based position of a press.
    // {false, true, true, false, true} goes down at positions 2 and 5, and position 3 only
    // continues the first press.
    auto track = [](std::vector<bool> downs) {
        Track t;
        for (std::size_t i = 0; i < downs.size(); ++i) {
            t.samples.push_back({static_cast<double>(i + 1), 0.5, 0.5, downs[i]});
        }
        return t;
    };
    EXPECT_EQ(track({false, true, true, false, true}).clickTimes(), (std::vector<double>{2, 5}));
    // A track that begins with the button down counts its first sample as a press, and holding it
    // adds no more.
    EXPECT_EQ(track({true, true, true, true}).clickTimes(), (std::vector<double>{1}));
    EXPECT_EQ(track({true, false, true, false}).clickTimes(), (std::vector<double>{1, 3}));
    EXPECT_TRUE(track({false, false}).clickTimes().empty());
    EXPECT_TRUE(track({}).clickTimes().empty());
}

} // namespace
} // namespace zin
