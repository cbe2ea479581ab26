// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringDecoder>

#include <sodium.h>

namespace zin::UpdateFeed {

// Strict standard base64: the alphabet only, padded to a multiple of four, "="
// only as the last one or two characters. Anything else (spaces, line breaks,
// the URL-safe alphabet, missing padding) is refused.
std::optional<QByteArray> decodeBase64Strictly(const QByteArray& text) {
    // Empty text is a valid encoding of zero bytes, so callers that need content must check the
    // size themselves. Otherwise four characters stand for up to three bytes: "QUJD" gives three,
    // while a text of five characters is refused.
    if (text.isEmpty() || text.size() % 4 != 0) {
        return text.isEmpty() ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    }
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            // Once a "=" has been counted, any other character fails, so "QQ==" passes and "QQ=A"
            // does not.
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    // The loop accepts any run of "=" at the end, so "Q===" gets this far and is refused here with
    // its count of three.
    if (padding > 2) {
        return std::nullopt;
    }
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return *result;
}

// Trims spaces and line breaks at both ends, then decodes strictly.
std::optional<QByteArray> decodeTrimmedBase64(const QString& text) {
    // Only the ends are trimmed; a line break inside the text still fails the strict decoding.
    return decodeBase64Strictly(text.trimmed().toLatin1());
}

namespace {

std::optional<std::string> requiredString(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

// A JSON number with an integral value in the 64-bit range.
std::optional<std::int64_t> requiredInteger(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // toInteger gives its default when the number is not an exact 64-bit integer.
    const qint64 a = value.toInteger(0);
    // Asking twice with different defaults tells a real 0 from a failure: 7 gives 7 and 7, 0 gives
    // 0 and 0, but 1.5 gives 0 and 1 and is refused.
    const qint64 b = value.toInteger(1);
    if (a != b) {
        return std::nullopt;
    }
    return a;
}

// An optional array of strings: absent or null is none; any other type fails.
bool optionalStrings(const QJsonObject& object, const char* key,
                     std::optional<std::vector<std::string>>& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isArray()) {
        return false;
    }
    // Collected apart from the result, so a wrong item leaves the caller's value untouched.
    std::vector<std::string> list;
    for (const QJsonValue item : value.toArray()) {
        if (!item.isString()) {
            return false;
        }
        list.push_back(item.toString().toStdString());
    }
    out = std::move(list);
    return true;
}

} // namespace

// A malformed entry of any application rejects the whole feed. Empty lists are accepted, and order
// and duplicates are kept, so the caller has to handle an application without versions.
std::optional<std::vector<FeedApp>> decodeFeed(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue apps = document.object().value(QLatin1String("apps"));
    if (!apps.isArray()) {
        return std::nullopt;
    }
    std::vector<FeedApp> result;
    for (const QJsonValue appValue : apps.toArray()) {
        if (!appValue.isObject()) {
            return std::nullopt;
        }
        const QJsonObject appObject = appValue.toObject();
        FeedApp app;
        auto id = requiredString(appObject, "id");
        const QJsonValue versions = appObject.value(QLatin1String("versions"));
        if (!id || !versions.isArray()) {
            return std::nullopt;
        }
        app.id = std::move(*id);
        for (const QJsonValue versionValue : versions.toArray()) {
            if (!versionValue.isObject()) {
                return std::nullopt;
            }
            const QJsonObject versionObject = versionValue.toObject();
            FeedVersion version;
            auto text = requiredString(versionObject, "version");
            auto build = requiredInteger(versionObject, "build");
            if (!text || !build || !optionalStrings(versionObject, "notes", version.notes) ||
                !optionalStrings(versionObject, "notes_en", version.notesEn)) {
                return std::nullopt;
            }
            version.version = std::move(*text);
            version.build = *build;
            app.versions.push_back(std::move(version));
        }
        result.push_back(std::move(app));
    }
    return result;
}

bool signatureVerifies(const QByteArray& body, const QByteArray& signatureFile,
                       const QByteArray& publicKey) {
    // libsodium takes bare pointers and reads fixed lengths from the key and the signature, so
    // both sizes must be checked before the call.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        return false;
    }
    // With this flag a leading byte order mark stays in the text as a character instead of being
    // skipped.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // The decoder converts lazily; storing the result in a QString runs it, so the error test has
    // to come after this line.
    const QString text = decoder.decode(signatureFile);
    if (decoder.hasError()) {
        return false;
    }
    const auto signature = decodeTrimmedBase64(text);
    if (!signature || signature->size() != crypto_sign_BYTES) {
        return false;
    }
    // Returns 0 on a match. The signature covers the body byte for byte, so pass it as received,
    // not parsed and written out again.
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(signature->constData()),
               reinterpret_cast<const unsigned char*>(body.constData()),
               static_cast<unsigned long long>(body.size()),
               reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

} // namespace zin::UpdateFeed
