// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/TrackJournal.h"

#include "recording/JsonFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

namespace zin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "zinplio-track-journal 1";

// As for track.json: more than any real recording's journal (a sample line is shorter
// than its JSON), and a corrupt or hostile file is refused before it is read.
constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{1} << 30;

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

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
    // O_EXCL: never take over a journal that is already there (another recording's).
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw fs::filesystem_error("cannot create the track journal", file, lastError());
    }
    // Locked before the movie exists, so that the folder is never seen unlocked with
    // a movie in it while we record. A new file's lock is free unless the file was
    // opened by someone else in the instant since it was made.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const std::error_code error = lastError();
        ::close(fd);
        std::error_code ignored;
        fs::remove(file, ignored);
        throw fs::filesystem_error("cannot lock the track journal", file, error);
    }
    std::unique_ptr<std::FILE, FileCloser> handle(::fdopen(fd, "w"));
    if (!handle) {
        const std::error_code error = lastError();
        ::close(fd);
        std::error_code ignored;
        fs::remove(file, ignored);
        throw fs::filesystem_error("cannot create the track journal", file, error);
    }
    std::string header(kMagic);
    header += "\nsize " + std::to_string(width) + " " + std::to_string(height) + "\naudio";
    for (const std::string& kind : audio) {
        header += " " + kind;
    }
    header += "\n";
    if (std::fwrite(header.data(), 1, header.size(), handle.get()) != header.size() ||
        std::fflush(handle.get()) != 0) {
        const std::error_code error(errno, std::generic_category());
        handle.reset();
        std::error_code ignored;
        fs::remove(file, ignored);
        throw fs::filesystem_error("cannot write the track journal", file, error);
    }
    return TrackJournal(std::move(handle));
}

TrackJournal::~TrackJournal() = default;

JournalLock TrackJournal::holdLock() const {
    // A duplicate shares the open file, and with it the lock, which lasts until both
    // descriptors are closed.
    const int fd = m_file ? ::fcntl(::fileno(m_file.get()), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        throw fs::filesystem_error("cannot keep the track journal's lock",
                                   m_file ? lastError()
                                          : std::make_error_code(std::errc::bad_file_descriptor));
    }
    return FileLock::adopt(fd);
}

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
    const JsonFileBytes bytes = readJsonFile(file, kMaxJournalBytes);
    std::vector<std::string_view> lines;
    std::string_view rest(bytes.buffer.data(), bytes.size);
    // Only whole lines: whatever follows the last line end was being written when the
    // process died.
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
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
        // The writer puts one space before each kind: an empty one is no kind of ours,
        // and would not read back the same.
        if (audio[i].empty()) {
            badHeader(file, "bad audio line");
        }
        contents.audio.emplace_back(audio[i]);
    }
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const std::optional<CursorSample> sample = parseSample(lines[i]);
        if (!sample || (!contents.samples.empty() && sample->t < contents.samples.back().t)) {
            break;
        }
        contents.samples.push_back(*sample);
    }
    return contents;
}

} // namespace zin
