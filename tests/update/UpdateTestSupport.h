// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the update tests: a signing key pair, the checker's
// information dictionary pointing at a local feed server, and helpers to run a
// check to its end.

#include "base/UserDefaults.h"
#include "update/FeedServer.h"
#include "update/UpdateChecker.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <sodium.h>

#include <memory>
#include <vector>

namespace zin::test {

struct SigningKey {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    SigningKey() {
        if (sodium_init() < 0) {
            std::abort();
        }
        crypto_sign_keypair(publicKey, secretKey);
    }
    QByteArray publicBase64() const {
        return QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64();
    }
    // Base64 of the detached signature over `data`.
    QByteArray sign(const QByteArray& data) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()), secretKey);
        return QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64();
    }
};

inline const QString feedPath = QStringLiteral("/updates/feed.json");
inline const QString signaturePath = QStringLiteral("/updates/feed.json.sig");

// The dictionary of a build "ZinPlio" 1.2 (build 12) reading the server's feed.
inline QJsonObject infoFor(const FeedServer& server, const SigningKey& key) {
    return QJsonObject{{"CFBundleName", "ZinPlio"},
                       {"CFBundleShortVersionString", "1.2"},
                       {"CFBundleVersion", "12"},
                       {"ZinUpdateFeedURL", server.base() + feedPath},
                       {"ZinUpdatePublicKey", QString::fromLatin1(key.publicBase64())}};
}

// Serves `feed` with a valid signature beside it.
inline void serveSigned(FeedServer& server, const SigningKey& key, const QByteArray& feed) {
    server.set(feedPath, {200, feed, false});
    server.set(signaturePath, {200, key.sign(feed), false});
}

// User defaults for checkers, each store a fresh file in a private folder, so what one
// checker remembers of the feeds it saw never reaches another by accident.
class ScratchDefaults {
public:
    UserDefaults& fresh() {
        const QString file =
            m_dir.filePath(QStringLiteral("defaults-%1.json").arg(m_stores.size()));
        return *m_stores.emplace_back(std::make_unique<UserDefaults>(file.toStdString()));
    }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<UserDefaults>> m_stores;
};

inline void runCheck(UpdateChecker& checker, bool manual) {
    QCoro::waitFor(checker.check(manual));
}

} // namespace zin::test
