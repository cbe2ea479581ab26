// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/PlioError.h"

#include "i18n/L.h"
#include "media/FFmpeg.h"
#include "media/MediaAsset.h"

#include <cerrno>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>

namespace zin {

namespace {

// Turns an exception into the text shown to the user. The exception's type decides where the file,
// the errno and the direction of access come from: a MediaError carries all three, while a
// filesystem error's direction is worked out from its text. Both then share one table of plain
// messages, and an errno without an entry there falls back to what().
enum class Access { read, write };

// The plain message for an errno `code` on `file`, if it is one worth saying so.
std::optional<std::string> fileMessage(const std::filesystem::path& file, int code, Access access) {
    const std::string name = file.string();
    switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
        return access == Access::read ? L("Không đọc được “%@”: không có quyền truy cập.", name)
                                      : L("Không ghi được “%@”: không có quyền ghi.", name);
    // While reading, this errno doesn't prove that the machine is short of memory, so the text
    // names a damaged file as well.
    case ENOMEM:
        return access == Access::read
                   ? L("Không đọc được “%@”: tệp bị hỏng hoặc cần nhiều bộ nhớ hơn máy đang có.",
                       name)
                   : L("Không ghi được “%@”: không đủ bộ nhớ.", name);
    // A full disk or quota concerns writing, so `access` isn't consulted.
    case ENOSPC:
    case EDQUOT:
        return L("Không ghi được “%@”: ổ đĩa đã đầy.", name);
    default:
        return std::nullopt;
    }
}

// A filesystem error's direction, from its own words ("cannot create the recording
// folder", "cannot write the track journal", "cannot open file").
Access accessOf(std::string_view what) {
    // Stems, so that "create" and "creating" both match. The search is case-sensitive, and a text
    // with none of them counts as a read.
    for (std::string_view word : {"creat", "writ", "renam", "remov"}) {
        if (what.find(word) != std::string_view::npos) {
            return Access::write;
        }
    }
    return Access::read;
}

} // namespace

std::string userMessage(const std::exception& error) {
    if (const auto* media = dynamic_cast<const MediaError*>(&error)) {
        // Asked before the code is looked at, so an undecodable track is named as such whatever
        // code the error carries.
        if (const auto type = media->undecodableTrack()) {
            const std::string name = media->file().string();
            return *type == MediaType::video
                       ? L("“%@” có rãnh hình ở định dạng mà phiên bản này không giải mã được.",
                           name)
                       : L("“%@” có rãnh tiếng ở định dạng mà phiên bản này không giải mã được.",
                           name);
        }
        // FFmpeg's codes for system errors are the negated errno.
        if (!media->file().empty() && media->code() < 0) {
            // For example, code -13 becomes 13 (EACCES) and gives the permission text. FFmpeg's
            // own tags, such as AVERROR_EOF, match no errno in the table and end at what().
            if (auto text = fileMessage(media->file(), AVUNERROR(media->code()),
                                        media->writing() ? Access::write : Access::read)) {
                return *text;
            }
        }
    } else if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        // Only in these two categories is the value an errno; in another one the same number would
        // mean something else.
        if (!fs->path1().empty() && (fs->code().category() == std::generic_category() ||
                                     fs->code().category() == std::system_category())) {
            if (auto text = fileMessage(fs->path1(), fs->code().value(), accessOf(fs->what()))) {
                return *text;
            }
        }
    } else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return L("Không đủ bộ nhớ để làm tiếp.");
    }
    return error.what();
}

// Rethrows to recover the type, then uses the overload above. `error` must not be null, as
// rethrow_exception requires.
std::string userMessage(const std::exception_ptr& error, const std::string& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::string text = userMessage(e);
        if (!text.empty()) {
            return text;
        }
    } catch (...) {
    }
    return fallback;
}

} // namespace zin
