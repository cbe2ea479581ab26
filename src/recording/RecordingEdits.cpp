// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingEdits.h"

#include "base/AtomicFile.h"
#include "i18n/L.h"
#include "recording/JsonFile.h"
#include "recording/RecordingFolder.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

namespace zin {

namespace fs = std::filesystem;
namespace dom = simdjson::dom;

namespace {

// ---- fitting ----------------------------------------------------------------------

// [start, end] clamped into [0, duration], or none when a time is NaN or the result
// holds no time after its start.
std::optional<std::pair<double, double>> fittedSpan(double start, double end, double duration) {
    // Infinite times pass this test and are clamped like others, so a start of minus infinity
    // becomes 0; only NaN has no nearest time to move to.
    if (std::isnan(start) || std::isnan(end)) {
        return std::nullopt;
    }
    start = std::clamp(start, 0.0, duration);
    end = std::clamp(end, 0.0, duration);
    // With a duration of 10, a span 8 to 15 becomes 8 to 10 and is kept, while 12 to 15 becomes 10
    // to 10 and is dropped. A duration of 0 drops every span.
    if (!(start < end)) {
        return std::nullopt;
    }
    return std::pair{start, end};
}

// ---- decoding ---------------------------------------------------------------------

constexpr std::string_view kDecodeErrorPrefix = "invalid edits file: ";

// `member` is the path of the value inside the file, such as trim.end. The message has to begin
// with kDecodeErrorPrefix, because problemWith() cuts that prefix off before showing the rest to
// the user.
[[noreturn]] void fail(const std::string& member, std::string_view problem) {
    throw EditsDecodeError(std::string(kDecodeErrorPrefix) + "\"" + member + "\" " +
                           std::string(problem));
}

// Whole numbers are accepted too: simdjson converts an integer such as 5 to 5.0 here. Null is
// refused like any other type and only gets its own wording, so callers that allow null must test
// for it first.
double readNumber(dom::element value, const std::string& member) {
    double number = 0;
    if (value.get_double().get(number) != simdjson::SUCCESS) {
        fail(member, value.is_null() ? "is null, expected a number" : "must be a number");
    }
    return number; // the parser refuses numbers that are not finite
}

// `start` and `end` of `object`, both required.
std::pair<double, double> readSpan(dom::object object, const std::string& member) {
    // Optionals tell a missing member from one that is 0. When a key occurs twice the later value
    // wins, though both have to be numbers.
    std::optional<double> start;
    std::optional<double> end;
    for (dom::key_value_pair field : object) {
        if (field.key == "start") {
            start = readNumber(field.value, member + ".start");
        } else if (field.key == "end") {
            end = readNumber(field.value, member + ".end");
        }
    }
    if (!start) {
        fail(member + ".start", "is missing");
    }
    if (!end) {
        fail(member + ".end", "is missing");
    }
    return {*start, *end};
}

dom::object readObject(dom::element value, const std::string& member) {
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        fail(member, "must be an object");
    }
    return object;
}

// Any later version is read as this one: what it adds is ignored.
void checkVersion(dom::element value) {
    // Read as a double, so 1 and 1.0 both pass, while 1.5 fails the comparison with its truncated
    // value and 0 fails the lower bound.
    double number = 0;
    if (value.get_double().get(number) != simdjson::SUCCESS || number != std::trunc(number) ||
        number < 1) {
        fail("version", "must be a whole number from 1");
    }
}

// `index` serves only to name the interval in error messages.
ZoomEdit readZoom(dom::element element, std::size_t index) {
    const std::string member = "zooms[" + std::to_string(index) + "]";
    const dom::object object = readObject(element, member);
    // Read before the zoom factor, so an interval with several mistakes is reported by its times
    // first.
    const auto [start, end] = readSpan(object, member);
    ZoomEdit zoom{.start = start, .end = end, .zoom = std::nullopt};
    for (dom::key_value_pair field : object) {
        // Null is skipped here because readNumber() would refuse it.
        if (field.key == "zoom" && !field.value.is_null()) {
            zoom.zoom = readNumber(field.value, member + ".zoom");
        }
    }
    return zoom;
}

std::vector<ZoomEdit> readZooms(dom::element value) {
    dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        fail("zooms", "must be an array");
    }
    std::vector<ZoomEdit> zooms;
    for (dom::element element : array) {
        // Each element is either appended or ends the decoding with an exception, so the size
        // before the append is the element's position in the file. Intervals are dropped only
        // later, in fitted(), which keeps the indexes in error messages true to the file.
        zooms.push_back(readZoom(element, zooms.size()));
    }
    return zooms;
}

// `data` must be followed by simdjson::SIMDJSON_PADDING readable bytes.
RecordingEdits decodePadded(const char* data, std::size_t size, const EditLimits& limits) {
    // The parser owns the memory that `root`, `object` and their fields point into, so it has to
    // live until the walk is over. The edits hold plain numbers and can be returned after it is
    // gone.
    dom::parser parser;
    dom::element root;
    // The `false` tells simdjson not to copy the input into a padded buffer of its own; it reads
    // past `size` in place, hence the padding demanded of the caller.
    if (auto error = parser.parse(data, size, false).get(root); error != simdjson::SUCCESS) {
        throw EditsDecodeError(std::string(kDecodeErrorPrefix) + "not valid JSON (" +
                               simdjson::error_message(error) + ")");
    }
    dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) {
        throw EditsDecodeError(std::string(kDecodeErrorPrefix) + "the top level must be an object");
    }
    RecordingEdits edits;
    // Members may come in any order, so a missing version is known only after the loop; a
    // malformed trim or zoom is reported before it.
    bool hasVersion = false;
    for (dom::key_value_pair field : object) {
        if (field.key == "version") {
            checkVersion(field.value);
            hasVersion = true;
        } else if (field.key == "trim") {
            if (field.value.is_null()) {
                // Undoes an earlier duplicate of the member, so the last one wins; the same goes
                // for `zooms` below.
                edits.trim.reset();
            } else {
                const auto [start, end] = readSpan(readObject(field.value, "trim"), "trim");
                edits.trim = Trim{start, end};
            }
        } else if (field.key == "zooms") {
            if (field.value.is_null()) {
                edits.zooms.reset();
            } else {
                // An empty array gives an empty list, not an absent one, and the two mean
                // different things.
                edits.zooms = readZooms(field.value);
            }
        }
    }
    if (!hasVersion) {
        fail("version", "is missing");
    }
    // Wrong types have thrown by now; values that are merely out of range are corrected rather
    // than refused.
    return edits.fitted(limits);
}

// ---- encoding ---------------------------------------------------------------------

void appendNumber(std::string& out, double value, std::string_view member) {
    // JSON has no notation for NaN or infinity, and to_chars would write them as words that no
    // later read accepts.
    if (!std::isfinite(value)) {
        throw std::invalid_argument("cannot write edits: \"" + std::string(member) +
                                    "\" is not a finite number");
    }
    // Without a format, to_chars writes the shortest text that reads back as the same double, at
    // most 24 characters, so the buffer suffices and the error code need not be looked at.
    char text[40];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    // A long run of digits without a point (1e20 written out) is refused by readers
    // that parse integers into 64 bits: such values are written with an exponent.
    if (end - text > 16 &&
        std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        // A value near 1.2345678901234568e+20 takes 22 characters with an exponent but 21 as plain
        // digits, so the first call picks the digits and this one replaces them.
        end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    }
    out.append(text, end);
}

// Writes the two members without braces, so that the caller can add a zoom factor to the same
// object.
void appendSpan(std::string& out, double start, double end, const std::string& member) {
    out += "\"start\":";
    appendNumber(out, start, member + ".start");
    out += ",\"end\":";
    appendNumber(out, end, member + ".end");
}

// ---- loading ----------------------------------------------------------------------

// Why `file` could not be used, in the interface language.
std::string problemWith(const fs::path& file, const std::exception_ptr& error) {
    // Rethrowing lets the handlers below sort the error by type; the specific ones must stay ahead
    // of std::exception, which would otherwise take them all. Building a sentence allocates, so
    // this function can itself throw, and loadRecordingEdits() is ready for that.
    const std::string name = file.string();
    try {
        std::rethrow_exception(error);
    } catch (const fs::filesystem_error& e) {
        switch (e.code().value()) {
        case EACCES:
        case EPERM:
            return L("Bỏ qua các chỉnh sửa trong “%@”: không có quyền đọc tệp.", name);
        case EISDIR:
        case EINVAL:
            return L("Bỏ qua các chỉnh sửa trong “%@”: đó không phải là một tệp thường.", name);
        default:
            return L("Bỏ qua các chỉnh sửa trong “%@”: %@", name, e.code().message());
        }
    } catch (const FileTooLargeError& e) {
        // The shift turns bytes into whole MiB: a limit of 1048576 is shown as 1.
        return L("Bỏ qua các chỉnh sửa trong “%@”: tệp lớn hơn %d MiB.", name,
                 e.limitBytes() >> 20);
    } catch (const EditsDecodeError& e) {
        // The sentence says what kind of file it is already.
        std::string_view detail = e.what();
        // Leaves, for example, `"version" is missing` for the brackets of the sentence. The view
        // points into the exception's text and is used only inside this handler.
        if (detail.starts_with(kDecodeErrorPrefix)) {
            detail.remove_prefix(kDecodeErrorPrefix.size());
        }
        return L("Bỏ qua các chỉnh sửa trong “%@”: tệp bị hỏng (%@).", name, detail);
    } catch (const std::bad_alloc&) {
        return L("Bỏ qua các chỉnh sửa trong “%@”: %@", name, L("Không đủ bộ nhớ để làm tiếp."));
    } catch (const std::exception& e) {
        return L("Bỏ qua các chỉnh sửa trong “%@”: %@", name, e.what());
    } catch (...) {
    }
    // Reached only for a thrown object that is not a std::exception; the other handlers all
    // return.
    return L("Bỏ qua các chỉnh sửa trong “%@”: %@", name, "?");
}

} // namespace

RecordingEdits RecordingEdits::fitted(const EditLimits& limits) const {
    // A NaN, infinite or negative length becomes 0, which keeps the clamping range valid and drops
    // every span.
    const double duration =
        std::isfinite(limits.duration) && limits.duration > 0 ? limits.duration : 0.0;
    // std::clamp needs its low bound first, so limits given the wrong way round, such as 4 and 1,
    // still mean 1 to 4.
    const double lowZoom = std::min(limits.minZoom, limits.maxZoom);
    const double highZoom = std::max(limits.minZoom, limits.maxZoom);
    RecordingEdits out;
    if (trim) {
        if (const auto span = fittedSpan(trim->start, trim->end, duration)) {
            out.trim = Trim{span->first, span->second};
        }
    }
    if (zooms) {
        // Created before any interval is examined, so the list exists even if none survives.
        out.zooms.emplace();
        out.zooms->reserve(zooms->size());
        for (const ZoomEdit& zoom : *zooms) {
            const auto span = fittedSpan(zoom.start, zoom.end, duration);
            if (!span) {
                continue;
            }
            std::optional<double> factor;
            // An infinite factor is not NaN and is clamped to an end of the range.
            if (zoom.zoom && !std::isnan(*zoom.zoom)) {
                factor = std::clamp(*zoom.zoom, lowZoom, highZoom);
            }
            // Intervals keep their order; overlapping ones are neither merged nor sorted.
            out.zooms->push_back(ZoomEdit{span->first, span->second, factor});
        }
    }
    return out;
}

// Values are written as they stand, without fitting. A trim from 1.5 to 4 with one interval from 2
// to 3 and no factor gives
// {"version":1,"trim":{"start":1.5,"end":4},"zooms":[{"start":2,"end":3}]}.
std::string RecordingEdits::encode() const {
    std::string out = "{\"version\":" + std::to_string(formatVersion);
    if (trim) {
        out += ",\"trim\":{";
        appendSpan(out, trim->start, trim->end, "trim");
        out += '}';
    }
    if (zooms) {
        out += ",\"zooms\":[";
        for (std::size_t i = 0; i < zooms->size(); ++i) {
            const ZoomEdit& zoom = (*zooms)[i];
            const std::string member = "zooms[" + std::to_string(i) + "]";
            out += i > 0 ? ",{" : "{";
            appendSpan(out, zoom.start, zoom.end, member);
            if (zoom.zoom) {
                out += ",\"zoom\":";
                appendNumber(out, *zoom.zoom, member + ".zoom");
            }
            out += '}';
        }
        out += ']';
    }
    out += '}';
    return out;
}

RecordingEdits RecordingEdits::decode(std::string_view json, const EditLimits& limits) {
    // Nothing promises readable bytes after a string_view's end, so the text is copied into a
    // buffer with the padding decodePadded() needs.
    simdjson::padded_string padded(json);
    // padded_string does not throw when its allocation fails but is left with null data, which
    // would otherwise be reported as bad JSON.
    if (padded.data() == nullptr && !json.empty()) {
        throw std::bad_alloc();
    }
    return decodePadded(padded.data(), padded.size(), limits);
}

void RecordingEdits::write(const fs::path& folder) const {
    // The whole text is made before the file function is entered, so a number that cannot be
    // encoded throws while the old file is still untouched.
    writeFileAtomically(RecordingFolder::edits(folder), encode());
}

RecordingEdits RecordingEdits::read(const fs::path& file, const EditLimits& limits) {
    // Must stay alive through the decoding, which parses this buffer in place and relies on
    // padding after `size`.
    const JsonFileBytes bytes = readJsonFile(file, maxFileBytes);
    return decodePadded(bytes.buffer.data(), bytes.size, limits);
}

LoadedEdits loadRecordingEdits(const fs::path& folder, const EditLimits& limits) {
    const fs::path file = RecordingFolder::edits(folder);
    // Keeps the failure beyond its handler, so the sentence is built in a second try block that
    // can catch a failure of its own.
    std::exception_ptr error;
    try {
        return LoadedEdits{RecordingEdits::read(file, limits), {}};
    } catch (const fs::filesystem_error& e) {
        // No edits.json (or no folder): nothing was edited.
        if (e.code() == std::errc::no_such_file_or_directory) {
            return {};
        }
        error = std::current_exception();
    } catch (...) {
        error = std::current_exception();
    }
    try {
        return LoadedEdits{{}, problemWith(file, error)};
    } catch (...) {
        // Even the sentence could not be made (no memory): the file's name, short enough
        // to need no allocation, says enough.
        return LoadedEdits{{}, std::string(RecordingFolder::editsName)};
    }
}

} // namespace zin
