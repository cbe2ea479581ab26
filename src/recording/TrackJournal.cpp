/*
 * Writes cursor samples to a text journal as they come and reads such a journal back. create
 * writes three header lines and returns the object that owns the open file; append then adds one
 * line per sample, and both flush so that the text does not wait in the process's own buffer. read
 * is strict about the header and throws when it is wrong, but a bad sample line merely ends the
 * list and keeps what came before. Writer and reader share the layout only by agreement, so a
 * change to one needs the same change in the other.
 */
#include "recording/TrackJournal.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace zin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "zinplio-track-journal 1";

// 32 bytes hold the shortest form of any double, at most 24 characters, so the conversion cannot
// run out of room.
void appendNumber(std::string& line, double value) {
    char text[32];
    line.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The words of `line`, split at single spaces.
std::vector<std::string_view> words(std::string_view line) {
    // The views point into the caller's text, which must outlive them. Two spaces in a row give an
    // empty word between them, so such a sample or size line fails its word count; a single
    // trailing space adds no word.
    std::vector<std::string_view> result;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        result.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            break;
        }
        line.remove_prefix(space + 1);
    }
    return result;
}

template <typename Number>
bool parse(std::string_view word, Number& value) {
    // from_chars stops at the first character it cannot use, so the end is compared too: "12px"
    // would otherwise pass as 12. Values too large for the type also fail.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

std::optional<CursorSample> parseSample(std::string_view line) {
    const std::vector<std::string_view> w = words(line);
    CursorSample sample;
    if (w.size() != 5 || w[0] != "s" || !parse(w[1], sample.t) || !parse(w[2], sample.x) ||
        !parse(w[3], sample.y) || (w[4] != "0" && w[4] != "1")) {
        return std::nullopt;
    }
    // from_chars accepts "inf" and "nan", which encode would later refuse to write.
    if (!std::isfinite(sample.t) || !std::isfinite(sample.x) || !std::isfinite(sample.y)) {
        return std::nullopt;
    }
    sample.down = w[4] == "1";
    return sample;
}

[[noreturn]] void badHeader(const fs::path& file, const std::string& why) {
    throw TrackDecodeError("invalid track journal " + file.string() + ": " + why);
}

} // namespace

TrackJournal TrackJournal::create(const fs::path& file, int width, int height,
                                  const std::vector<std::string>& audio) {
    // "x": never take over a journal that is already there (another recording's).
    std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(file.c_str(), "wx"));
    if (!handle) {
        throw fs::filesystem_error("cannot create the track journal", file,
                                   std::error_code(errno, std::generic_category()));
    }
    std::string header(kMagic);
    // For 1920 by 1080 with two kinds this gives "size 1920 1080" and "audio system mic"; with no
    // kinds the last line is just "audio". Kinds are split at spaces on reading, so a kind must
    // contain no space or line end.
    header += "\nsize " + std::to_string(width) + " " + std::to_string(height) + "\naudio";
    for (const std::string& kind : audio) {
        header += " " + kind;
    }
    header += "\n";
    if (std::fwrite(header.data(), 1, header.size(), handle.get()) != header.size() ||
        std::fflush(handle.get()) != 0) {
        // Saved first, because closing and removing the file below may change errno.
        const std::error_code error(errno, std::generic_category());
        handle.reset();
        std::error_code ignored;
        // Removes the partial file, since its presence would make another create for the same path
        // fail.
        fs::remove(file, ignored);
        throw fs::filesystem_error("cannot write the track journal", file, error);
    }
    return TrackJournal(std::move(handle));
}

TrackJournal::~TrackJournal() = default;

bool TrackJournal::append(std::span<const CursorSample> samples) {
    // The handle is null once this object has been moved from.
    if (!m_file) {
        return false;
    }
    std::string text;
    for (const CursorSample& sample : samples) {
        text += "s ";
        appendNumber(text, sample.t);
        text += ' ';
        appendNumber(text, sample.x);
        text += ' ';
        appendNumber(text, sample.y);
        text += sample.down ? " 1\n" : " 0\n";
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), m_file.get()) == text.size();
    // The flush comes first in the expression so that it runs even after a short write and passes
    // on what was accepted.
    return std::fflush(m_file.get()) == 0 && written;
}

TrackJournal::Contents TrackJournal::read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("cannot read the track journal", file,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // The lines and words below are views into this string, so it must stay alive and unchanged
    // until the values are copied into contents.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    // Only whole lines: whatever follows the last line end was being written when the
    // process died.
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    // Fewer than three whole lines means that the header itself was cut off.
    if (lines.size() < 3 || lines[0] != kMagic) {
        badHeader(file, "not a journal");
    }
    Contents contents;
    const std::vector<std::string_view> size = words(lines[1]);
    if (size.size() != 3 || size[0] != "size" || !parse(size[1], contents.width) ||
        !parse(size[2], contents.height) || contents.width <= 0 || contents.height <= 0) {
        badHeader(file, "bad size line");
    }
    const std::vector<std::string_view> audio = words(lines[2]);
    if (audio.empty() || audio[0] != "audio") {
        badHeader(file, "bad audio line");
    }
    for (std::size_t i = 1; i < audio.size(); ++i) {
        contents.audio.emplace_back(audio[i]);
    }
    // Samples start after the three header lines.
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const std::optional<CursorSample> sample = parseSample(lines[i]);
        // Times 1.0, 1.5, 1.2, 2.0 keep only the first two: reading stops at 1.2, so 2.0 is
        // dropped as well. Equal times are kept. This ascending order lets RecordingRecovery take
        // the last sample's time as the duration.
        if (!sample || (!contents.samples.empty() && sample->t < contents.samples.back().t)) {
            break;
        }
        contents.samples.push_back(*sample);
    }
    return contents;
}

} // namespace zin
