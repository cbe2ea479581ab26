// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;

namespace zin {

class UserDefaults;

// Timings of the checker; the defaults are the product's.
struct UpdateCheckTiming {
    // Pause between the end of one periodic check and the start of the next.
    std::chrono::milliseconds interval = std::chrono::hours(6);
    // Limit of each request (feed, signature); a request that makes no
    // progress for this long fails the check.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(15);
    // Limit of a whole check, feed and signature together: a server that keeps
    // sending a byte now and then cannot hold a check open past it. When it passes,
    // the outstanding request is abandoned and the check fails as timed out.
    std::chrono::milliseconds checkTimeout = std::chrono::seconds(30);
};

// Finds out whether a newer build of the application has been published.
//
// A JSON feed is read over HTTPS (or plain HTTP from the loopback host) together
// with a detached Ed25519 signature lying beside it ("<feed>.sig", base64 text).
// The feed is trusted only when that signature verifies over the exact bytes
// received, against the public key in the bundle's "ZinUpdatePublicKey"; an
// untrusted feed is never decoded. The newest entry of this application is then
// compared with the running build by build number.
//
// A trusted feed is also refused when its newest build of this application is
// older than the newest one an earlier trusted feed listed (kept in the user
// defaults under newestSeenBuildKey): the signature covers no date, so an old
// feed served again would otherwise hide a newer build. Such a refusal leaves
// `available` as it was.
//
// The checker never downloads or runs anything: openDownloadPage() hands an
// https/http address to the desktop's browser.
//
// Threads: the object and all its state live on the main thread. Checks are
// coroutines on the main thread that suspend at their network requests; several
// may overlap, each writing `available`/`message` when it reaches that step.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    // A newer build found by the last trusted check.
    struct Available {
        std::string version;            // display version, as written in the feed
        std::int64_t build = 0;         // build number
        std::vector<std::string> notes; // release notes in the user's language where present
        bool operator==(const Available&) const = default;
    };

    using Timing = UpdateCheckTiming;

    // Largest bodies read. A larger feed fails the check as a bad server response;
    // a larger signature file counts as no valid signature. Either is abandoned
    // as soon as its announced or received size passes the limit.
    static constexpr std::int64_t maxFeedBytes = 1 << 20;
    static constexpr std::int64_t maxSignatureBytes = 4096;

    // Where the newest build seen in a trusted feed is remembered.
    static constexpr const char* newestSeenBuildKey = "ZinUpdateNewestSeenBuild";

    // The one checker of the process, made on first use on the main thread from the
    // main bundle's information dictionary, UserDefaults::standard() and a network
    // manager of its own; it is never destroyed.
    static UpdateChecker& shared();

    // A checker on other sources (tests): `info` stands for the bundle's
    // information dictionary; `network` and `defaults` must outlive the checker and
    // every check it started.
    UpdateChecker(QJsonObject info, QNetworkAccessManager& network, UserDefaults& defaults,
                  Timing timing = {}, QObject* parent = nullptr);
    ~UpdateChecker() override;

    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Starts the periodic check: one check at once, then one after every
    // `interval`. Does nothing when the loop already runs, or when there is no
    // usable feed address (a later call tries again). The loop holds the checker
    // weakly: once the checker is destroyed it only sleeps.
    void start();
    bool isLoopRunning() const { return m_loopStarted; }

    // Runs one check to its end; never throws. `manual` is true when the user asked
    // for it: only then is `message` set. Sets `available` as the outcome requires.
    // A checker destroyed while its check waits for the network is not touched
    // again; the check just ends.
    QCoro::Task<> check(bool manual);

    // Opens downloadPageURL() in the default browser; nothing when there is none.
    void openDownloadPage() const;

    // Values derived from the information dictionary on each call.
    std::string appName() const;        // "CFBundleName", else "Zin"
    std::string appID() const;          // appName() in lower case
    std::string currentVersion() const; // "CFBundleShortVersionString", else "0"
    std::int64_t currentBuild() const;  // "CFBundleVersion" as a decimal integer, else 0
    // "ZinUpdateFeedURL" when it is an https address, or an http address on
    // "localhost" / "127.0.0.1"; none otherwise.
    std::optional<QUrl> feedURL() const;
    // "ZinUpdatesBySystem": the system's package manager updates this build, so it
    // offers no check of its own (no menu item, no button, no periodic check).
    bool updatesBySystem() const;
    // The feed's folder + "apps/<appID>/" with the query installed=<appID>:<version>.
    std::optional<QUrl> downloadPageURL() const;

    // Observable state. Each assignment emits the matching signal.
    const std::optional<Available>& available() const { return m_available; }
    void setAvailable(std::optional<Available> value);
    // The outcome text of the last manual check; the user interface clears it
    // (setMessage(std::nullopt)) once it has shown it.
    const std::optional<std::string>& message() const { return m_message; }
    void setMessage(std::optional<std::string> value);

signals:
    void availableChanged();
    void messageChanged();

private:
    // The signature test's answer; `failed` carries the transport error in `error`.
    struct Trust {
        enum class Kind { trusted, untrusted, failed } kind = Kind::untrusted;
        std::string error;
    };
    // The outcome of one request.
    struct Fetched {
        enum class Kind { body, badStatus, tooLarge, transportError } kind = Kind::body;
        QByteArray body;   // for `body`: the bytes received with status 200
        std::string error; // for `transportError`: the failure's description
    };

    using Deadline = std::chrono::steady_clock::time_point;

    // A request abandoned at `deadline` ends as the transfer timeout's transport error.
    QCoro::Task<Fetched> fetch(QUrl url, std::int64_t limit, Deadline deadline);
    QCoro::Task<Trust> isTrusted(QByteArray body, QUrl feed, Deadline deadline);
    std::optional<std::string> infoText(const char* key) const;

    QJsonObject m_info;
    QNetworkAccessManager& m_network;
    UserDefaults& m_defaults;
    Timing m_timing;
    bool m_loopStarted = false;
    std::optional<Available> m_available;
    std::optional<std::string> m_message;
};

} // namespace zin
