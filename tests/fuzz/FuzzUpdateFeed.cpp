// SPDX-License-Identifier: GPL-3.0-or-later
// The update feed check on what a server sends: the signature file against the body
// under a fixed key, and the body's decoding. The first byte splits the input into the
// signature file and the feed.
#include "FuzzTarget.h"

#include "update/UpdateFeed.h"

#include <sodium.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QByteArray key = [] {
        if (sodium_init() < 0) {
            std::abort();
        }
        // A fixed key: random inputs never carry a valid signature, but every step
        // before the check runs on them.
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        unsigned char seed[crypto_sign_SEEDBYTES] = {};
        crypto_sign_seed_keypair(publicKey, secretKey, seed);
        return QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
    }();
    if (size == 0) {
        return 0;
    }
    const std::size_t split = std::min<std::size_t>(data[0], size - 1);
    const QByteArray signature(reinterpret_cast<const char*>(data + 1),
                               static_cast<qsizetype>(split));
    const QByteArray body(reinterpret_cast<const char*>(data + 1 + split),
                          static_cast<qsizetype>(size - 1 - split));
    (void)zin::UpdateFeed::signatureVerifies(body, signature, key);
    (void)zin::UpdateFeed::decodeTrimmedBase64(QString::fromUtf8(signature));
    if (const auto apps = zin::UpdateFeed::decodeFeed(body)) {
        for (const auto& app : *apps) {
            for (const auto& version : app.versions) {
                (void)version.build;
            }
        }
    }
    return 0;
}
