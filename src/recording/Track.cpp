// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/Track.h"

#include "base/AtomicFile.h"
#include "recording/JsonFile.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace zin {

namespace fs = std::filesystem;
namespace dom = simdjson::dom;

namespace {

// Larger than any real recording (about 60 hours of samples); refusing such a file up
// front keeps a corrupt or hostile file from making the parser reserve many times its
// size.
constexpr std::uint64_t kMaxTrackFileBytes = std::uint64_t{1} << 30;

// ---- decoding -------------------------------------------------------------------

[[noreturn]] void fail(const std::string& member, std::string_view problem) {
    throw TrackDecodeError("invalid track file: \"" + member + "\" " + std::string(problem));
}

// Decoding and encoding both name samples through this, so their messages agree: index 12 with
// "down" gives samples[12].down, and an empty name gives samples[12], the sample as a whole.
std::string sampleMember(std::size_t index, std::string_view name) {
    std::string member = "samples[" + std::to_string(index) + "]";
    if (!name.empty()) {
        member += ".";
        member += name;
    }
    return member;
}

// The member name is only built on the failure path; `member` is called lazily so the
// hot loop over samples never formats a string.
template <typename MemberName>
double readDouble(dom::element value, MemberName member) {
    // get_double also converts numbers written as integers, so 3 reads as 3.0. That matters
    // because putDouble writes whole doubles without a fraction.
    double number = 0;
    if (value.get_double().get(number) != simdjson::SUCCESS) {
        fail(member(), value.is_null() ? "is null, expected a number" : "must be a number");
    }
    if (!std::isfinite(number)) {
        fail(member(), "must be a finite number");
    }
    return number;
}

// Only the JSON literals true and false pass: 0, 1 or the text "true" are refused, never
// converted.
template <typename MemberName>
bool readBool(dom::element value, MemberName member) {
    bool flag = false;
    if (value.get_bool().get(flag) != simdjson::SUCCESS) {
        fail(member(),
             value.is_null() ? "is null, expected true or false" : "must be true or false");
    }
    return flag;
}

// A 64-bit integer, read exactly. A number written with a fraction part of zero or an
// exponent (1920.0, 3e9) is accepted when its value is a 64-bit integer, as the
// platform's decoder does; 1920.5 is not.
std::int64_t readInt(dom::element value, const char* member) {
    switch (value.type()) {
    case dom::element_type::INT64:
        return value.get_int64().value_unsafe();
    // simdjson gives this type only to integers too large for a signed 64-bit one, so
    // 9223372036854775808 and up land here and none can be kept. No break is needed, as fail never
    // returns.
    case dom::element_type::UINT64:
        fail(member, "is out of range");
    case dom::element_type::DOUBLE: {
        const double d = value.get_double().value_unsafe();
        if (d != std::trunc(d)) {
            fail(member, "must be an integer");
        }
        // -2^63 and 2^63 are exact doubles; the upper one is already out of range.
        constexpr double low = -9223372036854775808.0;
        // Casting a double outside the 64-bit range is undefined behaviour, so the range must be
        // tested before the cast below. -low is 2^63: -2^63 itself passes, 2^63 does not.
        if (!(d >= low && d < -low)) {
            fail(member, "is out of range");
        }
        return static_cast<std::int64_t>(d);
    }
    case dom::element_type::NULL_VALUE:
        fail(member, "is null, expected an integer");
    default:
        fail(member, "must be an integer");
    }
}

// Reads the members in whatever order they come, setting one bit in `seen` for each required one.
// Unknown members are skipped, and a member given twice keeps its last value.
CursorSample readSample(dom::element element, std::size_t index) {
    dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) {
        fail(sampleMember(index, ""),
             element.is_null() ? "is null, expected an object" : "must be an object");
    }
    enum : unsigned { hasT = 1, hasX = 2, hasY = 4, hasDown = 8, hasAll = 15 };
    CursorSample sample;
    unsigned seen = 0;
    for (dom::key_value_pair field : object) {
        const std::string_view key = field.key;
        // The length test picks out t, x and y with one switch instead of string comparisons, and
        // makes key[0] valid: an empty key goes to the other branch and is ignored.
        if (key.size() == 1) {
            switch (key[0]) {
            case 't':
                sample.t = readDouble(field.value, [&] { return sampleMember(index, "t"); });
                seen |= hasT;
                break;
            case 'x':
                sample.x = readDouble(field.value, [&] { return sampleMember(index, "x"); });
                seen |= hasX;
                break;
            case 'y':
                sample.y = readDouble(field.value, [&] { return sampleMember(index, "y"); });
                seen |= hasY;
                break;
            default:
                break;
            }
        } else if (key == "down") {
            sample.down = readBool(field.value, [&] { return sampleMember(index, "down"); });
            seen |= hasDown;
        }
    }
    // Names the first absent member in the order t, x, y, down. With only t and down read, seen is
    // 1 + 8 = 9, so the message is about "x".
    if (seen != hasAll) {
        const char* missing = !(seen & hasT)   ? "t"
                              : !(seen & hasX) ? "x"
                              : !(seen & hasY) ? "y"
                                               : "down";
        fail(sampleMember(index, missing), "is missing");
    }
    return sample;
}

std::vector<CursorSample> readSamples(dom::element value) {
    dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        fail("samples", value.is_null() ? "is null, expected an array" : "must be an array");
    }
    std::vector<CursorSample> samples;
    // Only a hint: simdjson caps the size it reports for very large arrays, and push_back grows
    // the vector past it.
    samples.reserve(array.size());
    for (dom::element element : array) {
        // The argument is evaluated before the push, so samples.size() is still the index of the
        // element being read.
        samples.push_back(readSample(element, samples.size()));
    }
    return samples;
}

// Null gives the same result as an absent member. An empty array gives a present but empty list,
// and encode() keeps that difference when writing.
std::optional<std::vector<std::string>> readAudio(dom::element value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        fail("audio", "must be an array of texts");
    }
    std::vector<std::string> kinds;
    for (dom::element element : array) {
        std::string_view kind;
        if (element.get_string().get(kind) != simdjson::SUCCESS) {
            fail("audio[" + std::to_string(kinds.size()) + "]", "must be a text");
        }
        // Copies the text: the view points into memory of the parser, which is gone once
        // decodePadded returns.
        kinds.emplace_back(kind);
    }
    return kinds;
}

// `data` must be followed by simdjson::SIMDJSON_PADDING readable bytes.
Track decodePadded(const char* data, std::size_t size) {
    // The parser owns the parsed document, so elements, keys and string views are valid only while
    // it lives. Whatever goes into the Track must be a copy.
    dom::parser parser;
    dom::element root;
    // The false tells simdjson not to make its own padded copy of the input. It may then read past
    // `size`, which is why the caller has to supply the padding.
    if (auto error = parser.parse(data, size, false).get(root); error != simdjson::SUCCESS) {
        throw TrackDecodeError(std::string("invalid track file: not valid JSON (") +
                               simdjson::error_message(error) + ")");
    }
    dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) {
        throw TrackDecodeError("invalid track file: the top level must be an object");
    }
    // "audio" has no bit here because it may be absent.
    enum : unsigned {
        hasVersion = 1,
        hasDuration = 2,
        hasWidth = 4,
        hasHeight = 8,
        hasSamples = 16,
        hasAll = 31
    };
    Track track;
    unsigned seen = 0;
    // As in readSample, unknown members are skipped and the last of a repeated member wins. A
    // second "samples" replaces the first list and is not added to it.
    for (dom::key_value_pair field : object) {
        const std::string_view key = field.key;
        if (key == "version") {
            track.version = readInt(field.value, "version");
            seen |= hasVersion;
        } else if (key == "duration") {
            track.duration = readDouble(field.value, [] { return std::string("duration"); });
            seen |= hasDuration;
        } else if (key == "width") {
            track.width = readInt(field.value, "width");
            seen |= hasWidth;
        } else if (key == "height") {
            track.height = readInt(field.value, "height");
            seen |= hasHeight;
        } else if (key == "samples") {
            track.samples = readSamples(field.value);
            seen |= hasSamples;
        } else if (key == "audio") {
            track.audio = readAudio(field.value);
        }
    }
    // Only the first absent member is named. With version, duration and height read, seen is 1 + 2
    // + 8 = 11, so "width" is reported even though "samples" is missing too.
    if (seen != hasAll) {
        const char* missing = !(seen & hasVersion)    ? "version"
                              : !(seen & hasDuration) ? "duration"
                              : !(seen & hasWidth)    ? "width"
                              : !(seen & hasHeight)   ? "height"
                                                      : "samples";
        fail(missing, "is missing");
    }
    // The planner makes one key per frame over the duration, so a negative one has no
    // meaning (non-finite ones were refused above).
    if (track.duration < 0) {
        fail("duration", "must not be negative");
    }
    return track;
}

// ---- encoding -------------------------------------------------------------------

// Room for the longest shortest-form double ("-2.2250738585072014e-308", 24 chars).
constexpr std::size_t kMaxDoubleChars = 32;

// Writes no terminator and checks no bounds: the caller's buffer must have room. Returns the next
// free position, so calls can be chained.
char* put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// Needs kMaxDoubleChars free at p and a finite value: to_chars would write "inf" or "nan", which
// is not JSON, so encode() checks its numbers before calling this.
char* putDouble(char* p, double value) {
    char* end = std::to_chars(p, p + kMaxDoubleChars, value).ptr;
    // The shortest form of a large integral value can be a long run of digits
    // (1.2345678901234567e20 prints as 21 digits), which readers that parse integers
    // into 64 bits refuse; such values are written with an exponent instead.
    if (end - p > 16 && std::find_if(p, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        // Overwrites the first attempt from p on, so 123456789012345680000 becomes
        // 1.2345678901234567e+20. Runs of up to 16 characters are left alone, as they fit a 64-bit
        // integer.
        end = std::to_chars(p, p + kMaxDoubleChars, value, std::chars_format::scientific).ptr;
    }
    // "-0" would read back as the integer 0 and lose its sign.
    if (end - p == 2 && p[0] == '-' && p[1] == '0') {
        end = put(end, ".0");
    }
    return end;
}

// Room for the longest 64-bit integer ("-9223372036854775808", 20 chars).
constexpr std::size_t kMaxIntChars = 24;

char* putInt(char* p, std::int64_t value) {
    return std::to_chars(p, p + kMaxIntChars, value).ptr;
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // control characters below without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void requireFinite(double value, const std::string& member) {
    if (!std::isfinite(value)) {
        throw TrackEncodeError("cannot write track: \"" + member + "\" is not a finite number");
    }
}

} // namespace

// Looks for changes from up to down. With down = 0 1 1 0 1 at t = 0 to 4 the result is 1 and 4.
// wasDown starts false, so a button already held in the first sample counts as a press.
std::vector<double> Track::clickTimes() const {
    std::vector<double> times;
    bool wasDown = false;
    for (const CursorSample& sample : samples) {
        if (sample.down && !wasDown) {
            times.push_back(sample.t);
        }
        wasDown = sample.down;
    }
    return times;
}

std::string Track::encode() const {
    requireFinite(duration, "duration");
    std::string out;
    // {"t":…,"x":…,"y":…,"down":false}, plus the comma.
    constexpr std::size_t perSample = 3 * (5 + kMaxDoubleChars) + 14 + 1;
    // An estimate of the usual size that saves reallocations; longer output just grows the string.
    out.reserve(128 + samples.size() * 80);

    // put checks no bounds, so this must hold the longest head: 54 characters of fixed text, three
    // integers of up to 24 and a double of up to 32, 158 in all.
    char head[256];
    char* p = head;
    p = put(p, "{\"version\":");
    p = putInt(p, version);
    p = put(p, ",\"duration\":");
    p = putDouble(p, duration);
    p = put(p, ",\"width\":");
    p = putInt(p, width);
    p = put(p, ",\"height\":");
    p = putInt(p, height);
    p = put(p, ",\"samples\":[");
    out.append(head, p);

    // perSample is 3 * (5 + 32) + 14 + 1 = 126, the longest sample with its comma. Adding a member
    // to the format means enlarging it.
    char buffer[perSample + 8];
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const CursorSample& s = samples[i];
        // The plain test comes first so that the member names, which allocate, are built only when
        // a number is bad. The calls inside then throw for the first bad one.
        if (!std::isfinite(s.t) || !std::isfinite(s.x) || !std::isfinite(s.y)) {
            requireFinite(s.t, sampleMember(i, "t"));
            requireFinite(s.x, sampleMember(i, "x"));
            requireFinite(s.y, sampleMember(i, "y"));
        }
        p = buffer;
        if (i > 0) {
            *p++ = ',';
        }
        p = put(p, "{\"t\":");
        p = putDouble(p, s.t);
        p = put(p, ",\"x\":");
        p = putDouble(p, s.x);
        p = put(p, ",\"y\":");
        p = putDouble(p, s.y);
        p = put(p, s.down ? ",\"down\":true}" : ",\"down\":false}");
        out.append(buffer, p);
    }
    out += ']';
    // An empty list still writes "audio":[], which reads back as present and empty.
    if (audio) {
        out += ",\"audio\":[";
        for (std::size_t i = 0; i < audio->size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            appendString(out, (*audio)[i]);
        }
        out += ']';
    }
    out += '}';
    return out;
}

Track Track::decode(std::string_view json) {
    simdjson::padded_string padded(json);
    // padded_string reports a failed allocation by a null pointer instead of throwing.
    if (padded.data() == nullptr && !json.empty()) {
        throw std::bad_alloc();
    }
    return decodePadded(padded.data(), padded.size());
}

void Track::write(const fs::path& file) const {
    writeFileAtomically(file, encode());
}

Track Track::read(const fs::path& file) {
    try {
        // Decoded straight from the file's buffer, without the copy decode() makes, so that buffer
        // must carry the padding decodePadded needs beyond bytes.size.
        const JsonFileBytes bytes = readJsonFile(file, kMaxTrackFileBytes);
        return decodePadded(bytes.buffer.data(), bytes.size);
    } catch (const FileTooLargeError&) {
        // Turned into a TrackDecodeError so that callers see an oversized file as an invalid
        // track; other read errors pass through. The shift converts bytes to MiB: 2^30 becomes
        // 1024.
        throw TrackDecodeError("invalid track file: larger than " +
                               std::to_string(kMaxTrackFileBytes >> 20) + " MiB");
    }
}

} // namespace zin
