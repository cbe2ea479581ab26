// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The update feed as the checker reads it: the signed JSON body and its detached
// signature file. Pure functions of their bytes; any thread.
namespace zin::UpdateFeed {

struct FeedVersion {
    std::string version;
    std::int64_t build = 0;
    std::optional<std::vector<std::string>> notes;
    std::optional<std::vector<std::string>> notesEn;
};

struct FeedApp {
    std::string id;
    std::vector<FeedVersion> versions;
};

// Strict standard base64: the alphabet only, padded to a multiple of four, "="
// only as the last one or two characters. Anything else (spaces, line breaks,
// the URL-safe alphabet, missing padding) is refused.
std::optional<QByteArray> decodeBase64Strictly(const QByteArray& text);
// Trims spaces and line breaks at both ends, then decodes strictly.
std::optional<QByteArray> decodeTrimmedBase64(const QString& text);

// Decodes the whole feed; a missing required key or a wrong type anywhere fails it.
std::optional<std::vector<FeedApp>> decodeFeed(const QByteArray& body);

// Whether `signatureFile` (UTF-8, an optional byte-order mark, the base64 of an Ed25519
// detached signature between spaces or line breaks) signs `body` under `publicKey` (the
// key's raw bytes).
bool signatureVerifies(const QByteArray& body, const QByteArray& signatureFile,
                       const QByteArray& publicKey);

} // namespace zin::UpdateFeed
