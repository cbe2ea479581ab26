// SPDX-License-Identifier: GPL-3.0-or-later
// edits.json: what is written and read back, how edits that do not fit the recording
// are fitted, and that no file in its place, however hostile, stops a recording from
// loading.
#include "recording/RecordingEdits.h"

#include "camera/ExportSettings.h"
#include "i18n/L.h"
#include "recording/RecordingFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;

// Sends edits through encoding, writing, reading and fitting, and compares both the exact bytes on
// disk and the values that come back. Decoding needs the recording's limits, because whatever is
// read is fitted to them at once. encode and write report trouble by throwing, whereas
// loadRecordingEdits turns it into empty edits and a sentence in problem. An absent zoom list and
// an empty one differ throughout: the first leaves zooms automatic, the second means none.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity still has an order, so an infinite end can be clamped to the recording's end. NaN
// compares false with everything, so a bound that is NaN cannot be clamped and its edit is
// dropped.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A recording of 10 s with the editor's zoom range, 1.3 to 3.0.
const EditLimits kTenSeconds = editLimits(10);

// Gives each test a folder of its own and raw access to edits.json, so that file contents can be
// set and checked without going through the code under test.
class RecordingEditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zin-edits-XXXXXX").string();
        // The pattern is changed in place by mkdtemp, so the same string is the folder's path
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path file() const { return m_folder / "edits.json"; }
    // Writes the bytes as they are, past the encoder, which is how malformed files get there. An
    // existing regular file is replaced.
    void put(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
    // Reads unformatted bytes, so white space and a trailing newline would show in a comparison. A
    // file that cannot be opened gives an empty string.
    std::string slurp() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Directory iteration also returns names that start with a dot, so a hidden working file left
    // behind would be seen. The order is unspecified, which does not matter while one name is
    // expected.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            result.push_back(entry.path().filename().string());
        }
        return result;
    }

    fs::path m_folder;
};

RecordingEdits sampleEdits() {
    return RecordingEdits{.trim = Trim{1.25, 9.5},
                          .zooms = std::vector<ZoomEdit>{
                              {0.5, 2.0, 2.5}, {1.0 / 3.0, 4.0, std::nullopt}, {8.0, 10.0, 1.3}}};
}

TEST_F(RecordingEditsTest, WritesOneCompactLineAndReadsItBack) {
    struct Case {
        const char* name;
        RecordingEdits edits;
        std::string json;
    };
    // The expected text is exact: version first, no spaces, whole numbers without a fraction, and
    // no "zoom" member for an interval without its own factor. An empty zoom list is written as []
    // and not left out, since leaving it out would bring automatic zooms back.
    const Case cases[] = {
        {"no edits", {}, R"({"version":1})"},
        {"a trim", {.trim = Trim{0.5, 7}}, R"({"version":1,"trim":{"start":0.5,"end":7}})"},
        {"no zoom anywhere", {.zooms = std::vector<ZoomEdit>{}}, R"({"version":1,"zooms":[]})"},
        {"zooms with and without their own factor",
         {.zooms = std::vector<ZoomEdit>{{1, 2, 2.5}, {3, 4.5, std::nullopt}}},
         R"({"version":1,"zooms":[{"start":1,"end":2,"zoom":2.5},{"start":3,"end":4.5}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.edits.encode(), c.json);
        EXPECT_EQ(RecordingEdits::decode(c.json, kTenSeconds), c.edits);
        // Each case overwrites the previous one's file. The text for an empty zoom list is shorter
        // than the trim before it, so leftover bytes would show.
        c.edits.write(m_folder);
        EXPECT_EQ(slurp(), c.json);
        EXPECT_EQ(RecordingEdits::read(file(), kTenSeconds), c.edits);
        const LoadedEdits loaded = loadRecordingEdits(m_folder, kTenSeconds);
        EXPECT_EQ(loaded.edits, c.edits);
        EXPECT_EQ(loaded.problem, "");
    }

    // Every double comes back as it went out.
    const RecordingEdits edits = sampleEdits();
    edits.write(m_folder);
    // The doubles are compared exactly, with no tolerance.
    EXPECT_EQ(loadRecordingEdits(m_folder, kTenSeconds).edits, edits);
    EXPECT_EQ(names(), std::vector<std::string>{"edits.json"}) << "no temporary file is left";
    // Ties the name used by the product to the literal in file(), on which the other tests depend.
    EXPECT_EQ(std::string(RecordingFolder::editsName), "edits.json");
}

TEST_F(RecordingEditsTest, ReadingAcceptsWhatTheFormatAllows) {
    struct Case {
        const char* name;
        std::string json;
        RecordingEdits expected;
    };
    // Unknown members are skipped at the top level, inside the trim and inside an interval, and a
    // higher version number alone is no reason to refuse a file. Null counts as absent for "trim",
    // "zooms" and "zoom", but not for an interval's start or end, which the damaged files further
    // down show.
    const Case cases[] = {
        {"a later version with members this one does not know",
         R"({"version":3,"speed":[1,2],"trim":{"start":1,"end":2,"fade":0.5},)"
         R"("zooms":[{"start":1,"end":2,"zoom":2,"ease":"slow"}]})",
         {.trim = Trim{1, 2}, .zooms = std::vector<ZoomEdit>{{1, 2, 2.0}}}},
        {"null where a member may be absent",
         R"({"version":1,"trim":null,"zooms":[{"start":1,"end":2,"zoom":null}]})",
         {.zooms = std::vector<ZoomEdit>{{1, 2, std::nullopt}}}},
        {"a zoom list of null: automatic zooms", R"({"version":1,"zooms":null})", {}},
        {"integers, exponents, spaces and a version written 1.0",
         " {\n \"version\" : 1.0 , \"trim\" : { \"end\" : 5e0 , \"start\" : 2 } }\n",
         {.trim = Trim{2, 5}}},
        {"member order does not matter",
         R"({"zooms":[{"end":3,"zoom":1.5,"start":2}],"version":1})",
         {.zooms = std::vector<ZoomEdit>{{2, 3, 1.5}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordingEdits::decode(c.json, kTenSeconds), c.expected);
    }
}

// An edit that does not fit the recording is clamped or dropped, never passed on.
TEST_F(RecordingEditsTest, EditsThatDoNotFitAreClampedOrDropped) {
    struct Case {
        const char* name;
        RecordingEdits edits;
        RecordingEdits expected;
    };
    // Clamping comes with a check for what is left: {-2, 12} becomes {0, 10}, while {11, 12} lies
    // past the end and leaves nothing to keep. A factor of 5.0 becomes 3.0, and both 1.0 and -1.0
    // become 1.3. NaN in a bound drops the interval, but NaN as a factor only removes the factor
    // and keeps the interval.
    const Case cases[] = {
        {"a trim past the ends is clamped", {.trim = Trim{-2, 12}}, {.trim = Trim{0, 10}}},
        {"a trim ending before it starts is dropped", {.trim = Trim{6, 4}}, {}},
        {"an empty trim is dropped", {.trim = Trim{4, 4}}, {}},
        {"a trim wholly after the end is dropped", {.trim = Trim{11, 12}}, {}},
        {"a NaN trim is dropped", {.trim = Trim{kNaN, 5}}, {}},
        {"an infinite end is the recording's end", {.trim = Trim{1, kInf}}, {.trim = Trim{1, 10}}},
        {"zoom factors outside the editor's range are clamped",
         {.zooms = std::vector<ZoomEdit>{{1, 2, 5.0}, {3, 4, 1.0}, {5, 6, -1.0}}},
         {.zooms = std::vector<ZoomEdit>{{1, 2, 3.0}, {3, 4, 1.3}, {5, 6, 1.3}}}},
        {"a NaN factor is the editor's setting",
         {.zooms = std::vector<ZoomEdit>{{1, 2, kNaN}}},
         {.zooms = std::vector<ZoomEdit>{{1, 2, std::nullopt}}}},
        {"intervals are clamped into the recording, empty and backward ones dropped",
         {.zooms = std::vector<ZoomEdit>{{-1, 0.5, 2.0},
                                         {9, 15, std::nullopt},
                                         {12, 14, 2.0},
                                         {-3, -1, 2.0},
                                         {5, 3, 2.0},
                                         {kNaN, 3, 2.0},
                                         {2, kNaN, 2.0}}},
         {.zooms = std::vector<ZoomEdit>{{0, 0.5, 2.0}, {9, 10, std::nullopt}}}},
        {"a list whose every interval is dropped still means no zoom",
         {.zooms = std::vector<ZoomEdit>{{5, 3, 2.0}}},
         {.zooms = std::vector<ZoomEdit>{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.edits.fitted(kTenSeconds), c.expected);
    }
    // Reading fits too: the same from the file's text.
    EXPECT_EQ(
        RecordingEdits::decode(
            R"({"version":1,"trim":{"start":-1,"end":99},"zooms":[{"start":3,"end":2},)"
            R"({"start":9.5,"end":20,"zoom":9}]})",
            kTenSeconds),
        (RecordingEdits{.trim = Trim{0, 10}, .zooms = std::vector<ZoomEdit>{{9.5, 10, 3.0}}}));
    // A recording with no length keeps no trim and no interval.
    EXPECT_EQ(sampleEdits().fitted(editLimits(kNaN)),
              (RecordingEdits{.zooms = std::vector<ZoomEdit>{}}));
    // Encoding does not fit first. JSON has no way to write NaN or infinity, so such edits are
    // refused and a caller has to fit them before writing.
    EXPECT_THROW((RecordingEdits{.trim = Trim{kNaN, 1}}.encode()), std::invalid_argument);
    EXPECT_THROW((RecordingEdits{.zooms = std::vector<ZoomEdit>{{1, 2, kInf}}}.write(m_folder)),
                 std::invalid_argument);
    // No earlier step of this test creates edits.json, so a file here could only come from the
    // refused write.
    EXPECT_FALSE(fs::exists(file())) << "nothing is written for edits that cannot be encoded";
}

// Whatever is found in the place of edits.json, loading gives no edits and at most one
// plain sentence naming the file; it never throws and never blocks.
TEST_F(RecordingEditsTest, HostileFilesGiveNoEditsAndAPlainReason) {
    const std::string name = file().string();
    // The sentence for a damaged file up to where its detail goes.
    const std::string marked =
        L("Bỏ qua các chỉnh sửa trong “%@”: tệp bị hỏng (%@).", name, "\x01");
    // A control character stands in for the detail and the sentence is cut there. This yields the
    // translated beginning whatever the language, without relying on the JSON parser's own
    // wording.
    const std::string damaged = marked.substr(0, marked.find('\x01'));
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string problem;     // the whole sentence, or its start when `prefix`
        std::string detail = {}; // what the sentence must also say
        bool prefix = false;
    };
    // An absent file or folder is the normal state of an unedited recording, so it gives no
    // sentence at all. Cases marked as prefix compare the beginning and then look for the detail,
    // because the parser may add text of its own. The others must match the whole sentence.
    const std::vector<Case> cases = {
        {"no file", [] {}, ""},
        {"no folder", [&] { fs::remove(m_folder); }, ""},
        {"not JSON", [&] { put("trim: 1..5"); }, damaged, "not valid JSON", true},
        {"empty", [&] { put(""); }, damaged, "not valid JSON", true},
        {"cut short", [&] { put(R"({"version":1,"trim":{"start":1,)"); }, damaged, "not valid JSON",
         true},
        {"a number too large for a double", [&] { put(R"({"version":1,"trim":{"start":1e999}})"); },
         damaged, "not valid JSON", true},
        {"the top level an array", [&] { put(R"([{"version":1}])"); }, damaged,
         "the top level must be an object", true},
        {"no version", [&] { put(R"({"trim":{"start":1,"end":2}})"); }, damaged,
         "\"version\" is missing", true},
        {"a version that is text", [&] { put(R"({"version":"1"})"); }, damaged,
         "\"version\" must be a whole number from 1", true},
        {"version 0", [&] { put(R"({"version":0})"); }, damaged, "\"version\" must be", true},
        {"a trim that is a number", [&] { put(R"({"version":1,"trim":5})"); }, damaged,
         "\"trim\" must be an object", true},
        {"a trim without its end", [&] { put(R"({"version":1,"trim":{"start":1}})"); }, damaged,
         "\"trim.end\" is missing", true},
        {"a start that is text",
         [&] { put(R"({"version":1,"zooms":[{"start":1,"end":2},{"start":"3","end":4}]})"); },
         L("Bỏ qua các chỉnh sửa trong “%@”: tệp bị hỏng (%@).", name,
           "\"zooms[1].start\" must be a number")},
        {"a null end", [&] { put(R"({"version":1,"zooms":[{"start":1,"end":null}]})"); }, damaged,
         "\"zooms[0].end\" is null, expected a number", true},
        {"a zoom that is text",
         [&] { put(R"({"version":1,"zooms":[{"start":1,"end":2,"zoom":"x"}]})"); }, damaged,
         "\"zooms[0].zoom\" must be a number", true},
        {"zooms that are an object", [&] { put(R"({"version":1,"zooms":{"start":1}})"); }, damaged,
         "\"zooms\" must be an array", true},
        {"an interval that is a number", [&] { put(R"({"version":1,"zooms":[3]})"); }, damaged,
         "\"zooms[0]\" must be an object", true},
        {"huge",
         [&] {
             // The text is valid JSON with intervals that fit, so only its size can be the reason
             // for refusal. Each interval takes 24 bytes with its comma, and 50000 of them exceed
             // the 1,048,576 bytes of 1 MiB.
             std::ofstream out(file(), std::ios::binary);
             out << R"({"version":1,"zooms":[)";
             for (int i = 0; i < 50000; ++i) { // 1.2 MB
                 out << (i > 0 ? "," : "") << R"({"start":1.5,"end":2.5})";
             }
             out << "]}";
         },
         L("Bỏ qua các chỉnh sửa trong “%@”: tệp lớn hơn %d MiB.", name, 1)},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
         L("Bỏ qua các chỉnh sửa trong “%@”: đó không phải là một tệp thường.", name)},
        {"a folder", [&] { fs::create_directory(file()); },
         L("Bỏ qua các chỉnh sửa trong “%@”: đó không phải là một tệp thường.", name)},
        {"a link to a device", [&] { fs::create_symlink("/dev/zero", file()); },
         L("Bỏ qua các chỉnh sửa trong “%@”: đó không phải là một tệp thường.", name)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case because the previous one may have left a FIFO, a
        // directory or a link under the same name, or no folder at all. remove_all accepts a path
        // that does not exist, and it removes a link without following it.
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
        c.make();
        LoadedEdits loaded;
        // The result is declared outside the macro so that the checks below can still read it, and
        // it stays empty if the call throws.
        EXPECT_NO_THROW(loaded = loadRecordingEdits(m_folder, kTenSeconds));
        EXPECT_TRUE(loaded.edits.empty());
        if (c.prefix) {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // test for the prefix.
            EXPECT_EQ(loaded.problem.rfind(c.problem, 0), 0u) << loaded.problem;
            EXPECT_NE(loaded.problem.find(c.detail), std::string::npos) << loaded.problem;
        } else {
            EXPECT_EQ(loaded.problem, c.problem);
        }
    }

    // Root reads any file whatever its mode.
    if (::geteuid() != 0) {
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
        put(R"({"version":1})");
        // The content is valid and written before the permissions are taken away, so only the mode
        // can cause the problem. TearDown can still delete the file, since that depends on the
        // folder's permissions.
        fs::permissions(file(), fs::perms::none);
        EXPECT_EQ(loadRecordingEdits(m_folder, kTenSeconds).problem,
                  L("Bỏ qua các chỉnh sửa trong “%@”: không có quyền đọc tệp.", name));
    }
}

// The write stops half-way (the process may not make files larger than a few bytes, as
// a full disk would stop it): the old file is still there whole, and a working file a
// crash left behind changes nothing either.
TEST_F(RecordingEditsTest, AWriteStoppedHalfWayLeavesTheOldFileWhole) {
    const RecordingEdits old{.trim = Trim{1, 2}};
    old.write(m_folder);
    const std::string oldBytes = slurp();

    // The extra zooms run from 0 to 4.95 s, each 0.05 s long, and so stay inside the recording.
    // sampleEdits always sets the list, which makes the access through the optional valid.
    RecordingEdits longer = sampleEdits();
    for (int i = 0; i < 50; ++i) {
        longer.zooms->push_back({0.1 * i, 0.1 * i + 0.05, 2.0});
    }
    const std::size_t size = longer.encode().size();
    // Half of the new text must be longer than the old file. The limit set below then lies above
    // the old size and under the new one, and a write straight over the old file would visibly
    // damage it.
    ASSERT_GT(size, 2 * oldBytes.size());

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = size / 2;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that can be reported.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is kept in a flag and checked once the limit is restored, because test output
    // going to a file would be subject to the same limit.
    bool failed = false;
    try {
        longer.write(m_folder);
    } catch (const fs::filesystem_error& e) {
        // Comparing with the portable condition makes sure the limit stopped the write, and not
        // some other file error.
        failed = e.code() == std::errc::file_too_large;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(failed) << "the write should have stopped half-way";

    EXPECT_EQ(slurp(), oldBytes);
    EXPECT_EQ(names(), std::vector<std::string>{"edits.json"}) << "the working file is removed";
    // The old edits also load normally, so the failed write had no effect that a reader could
    // notice.
    EXPECT_EQ(loadRecordingEdits(m_folder, kTenSeconds).edits, old);

    // A process killed while writing leaves its hidden working file, half written.
    const std::string encoded = longer.encode();
    // Half of the encoded text is not valid JSON, so picking this file up would give a problem
    // sentence. Loading takes only edits.json and must not see it.
    std::ofstream(m_folder / ".edits.json.Ab12Cd", std::ios::binary)
        << encoded.substr(0, encoded.size() / 2);
    const LoadedEdits loaded = loadRecordingEdits(m_folder, kTenSeconds);
    EXPECT_EQ(loaded.edits, old);
    EXPECT_EQ(loaded.problem, "");

    // The next write replaces the file whole.
    longer.write(m_folder);
    // Loading fits what it reads, so the expected value is fitted as well. The stale working file
    // is still in the folder and must not get in the way of this write.
    EXPECT_EQ(loadRecordingEdits(m_folder, kTenSeconds).edits, longer.fitted(kTenSeconds));
}

} // namespace
} // namespace zin
