// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateChecker.h"

#include "base/Bundle.h"
#include "base/UserDefaults.h"
#include "i18n/L.h"
#include "i18n/Lang.h"
#include "update/TransportError.h"
#include "update/UpdateFeed.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <sodium.h>

#include <charconv>
#include <list>

namespace zin {

using UpdateFeed::decodeFeed;
using UpdateFeed::decodeTrimmedBase64;
using UpdateFeed::FeedApp;
using UpdateFeed::FeedVersion;

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Decimal integer with an optional sign, digits only, in the 64-bit range.
std::optional<std::int64_t> parseBuild(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Parse with the sign attached so the most negative value is in range.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, ec] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) {
        return std::nullopt;
    }
    return value;
}

// The host of an absolute address exactly as written: after "scheme://", before
// the path, query or fragment, without user information and port. Empty for an
// IPv6 literal or when there is no authority.
QString writtenHost(const QString& text) {
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0) {
        return {};
    }
    QString authority = text.mid(schemeEnd + 3);
    for (const QChar end : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = authority.indexOf(end);
        if (at >= 0) {
            authority.truncate(at);
        }
    }
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        authority = authority.mid(at + 1);
    }
    if (authority.startsWith(QLatin1Char('['))) {
        return {};
    }
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        authority.truncate(colon);
    }
    return authority;
}

// The periodic loops of every checker that started one. They run for the life of
// the process; keeping them here (never freed) is what keeps them alive.
std::list<QCoro::Task<>>& runningLoops() {
    static auto* loops = new std::list<QCoro::Task<>>();
    return *loops;
}

QCoro::Task<> periodicLoop(QPointer<UpdateChecker> checker, std::chrono::milliseconds interval) {
    for (;;) {
        if (checker) {
            co_await checker->check(false);
        }
        co_await QCoro::sleepFor(interval);
    }
}

} // namespace

UpdateChecker& UpdateChecker::shared() {
    // Made once and deliberately never destroyed: the loop and the user interface
    // refer to it until the process ends, also while the application object is
    // being torn down.
    static UpdateChecker* const instance = [] {
        auto* network = new QNetworkAccessManager();
        return new UpdateChecker(Bundle::main().infoDictionary(), *network,
                                 UserDefaults::standard());
    }();
    return *instance;
}

UpdateChecker::UpdateChecker(QJsonObject info, QNetworkAccessManager& network,
                             UserDefaults& defaults, Timing timing, QObject* parent)
    : QObject(parent)
    , m_info(std::move(info))
    , m_network(network)
    , m_defaults(defaults)
    , m_timing(timing) {
    // Safe to call repeatedly and from any thread; needed before verification.
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
}

UpdateChecker::~UpdateChecker() = default;

std::optional<std::string> UpdateChecker::infoText(const char* key) const {
    const QJsonValue value = m_info.value(QLatin1String(key));
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

std::string UpdateChecker::appName() const {
    return infoText("CFBundleName").value_or("Zin");
}

std::string UpdateChecker::appID() const {
    return QString::fromStdString(appName()).toLower().toStdString();
}

std::string UpdateChecker::currentVersion() const {
    return infoText("CFBundleShortVersionString").value_or("0");
}

std::int64_t UpdateChecker::currentBuild() const {
    const auto text = infoText("CFBundleVersion");
    if (!text) {
        return 0;
    }
    return parseBuild(*text).value_or(0);
}

std::optional<QUrl> UpdateChecker::feedURL() const {
    const QString text = QString::fromStdString(infoText("ZinUpdateFeedURL").value_or(""));
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (scheme.isEmpty() || host.isEmpty()) {
        return std::nullopt;
    }
    QUrl normalized = url;
    normalized.setScheme(scheme);
    if (scheme == QLatin1String("https")) {
        return normalized;
    }
    // Plain HTTP only from this machine, and only under the two names written as
    // such: QUrl would also turn other spellings ("127.1", "0x7f.0.0.1") into the
    // dotted form, so the host is taken from the text as written.
    if (scheme == QLatin1String("http")) {
        const QString written = writtenHost(text).toLower();
        if (written == QLatin1String("localhost") || written == QLatin1String("127.0.0.1")) {
            return normalized;
        }
    }
    return std::nullopt;
}

std::optional<QUrl> UpdateChecker::downloadPageURL() const {
    const auto feed = feedURL();
    if (!feed) {
        return std::nullopt;
    }
    QUrl url = *feed;
    QString path = url.path(QUrl::FullyDecoded);
    // Remove the last path component (a trailing slash does not make one of its own).
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    path = slash >= 0 ? path.left(slash + 1) : QStringLiteral("/");
    const QString id = QString::fromStdString(appID());
    path += QStringLiteral("apps/") + id + QLatin1Char('/');
    url.setPath(path, QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("installed"),
                       id + QLatin1Char(':') + QString::fromStdString(currentVersion()));
    url.setQuery(query);
    return url;
}

void UpdateChecker::openDownloadPage() const {
    const auto url = downloadPageURL();
    if (!url) {
        return;
    }
    // Only web addresses reach the browser; the feed address was already limited
    // to https (or http on the loopback host) and the page lies beside it.
    const QString scheme = url->scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        return;
    }
    QDesktopServices::openUrl(*url);
}

void UpdateChecker::setAvailable(std::optional<Available> value) {
    m_available = std::move(value);
    emit availableChanged();
}

void UpdateChecker::setMessage(std::optional<std::string> value) {
    m_message = std::move(value);
    emit messageChanged();
}

bool UpdateChecker::updatesBySystem() const {
    return m_info.value(QStringLiteral("ZinUpdatesBySystem")).toBool(false);
}

void UpdateChecker::start() {
    if (m_loopStarted || updatesBySystem() || !feedURL()) {
        return;
    }
    m_loopStarted = true;
    runningLoops().push_back(periodicLoop(QPointer<UpdateChecker>(this), m_timing.interval));
}

QCoro::Task<UpdateChecker::Fetched> UpdateChecker::fetch(QUrl url, std::int64_t limit,
                                                         Deadline deadline) {
    const auto timedOut = [] {
        Fetched result;
        result.kind = Fetched::Kind::transportError;
        result.error = L("Máy chủ không trả lời kịp.");
        return result;
    };
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
        co_return timedOut();
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(static_cast<int>(m_timing.requestTimeout.count()));

    std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network.get(request));
    // Stop reading as soon as the body (announced or received) passes the limit.
    bool tooLarge = false;
    QNetworkReply* raw = reply.get();
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, limit, &tooLarge](qint64 received, qint64 total) {
                         if (!tooLarge && (received > limit || total > limit)) {
                             tooLarge = true;
                             raw->abort();
                         }
                     });
    // The transfer timeout only notices a request that stalls; this one also ends a
    // request that keeps trickling. The timer belongs to the reply, not to this frame:
    // aborting may resume (and end) this coroutine inside the timer's own signal.
    const auto pastDeadline = std::make_shared<bool>(false);
    auto* deadlineTimer = new QTimer(raw);
    deadlineTimer->setSingleShot(true);
    QObject::connect(deadlineTimer, &QTimer::timeout, raw, [raw, pastDeadline] {
        *pastDeadline = true;
        raw->abort();
    });
    deadlineTimer->start(left);
    if (!raw->isFinished()) {
        co_await qCoro(raw).waitForFinished();
    }
    deadlineTimer->stop();
    QObject::disconnect(raw, &QNetworkReply::downloadProgress, raw, nullptr);

    Fetched result;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (tooLarge) {
        result.kind = Fetched::Kind::tooLarge;
    } else if (*pastDeadline) {
        result = timedOut();
    } else if (status.isValid() && status.toInt() != 200) {
        result.kind = Fetched::Kind::badStatus;
    } else if (raw->error() != QNetworkReply::NoError) {
        result.kind = Fetched::Kind::transportError;
        // The transfer timeout and the check's own limit cancel the request; the
        // mapping reads a cancel as "no answer in time".
        result.error = transportErrorText(raw->error());
    } else if (!status.isValid()) {
        result.kind = Fetched::Kind::badStatus;
    } else {
        result.body = raw->readAll();
        if (result.body.size() > limit) {
            result.kind = Fetched::Kind::tooLarge;
            result.body.clear();
        }
    }
    co_return result;
}

QCoro::Task<UpdateChecker::Trust> UpdateChecker::isTrusted(QByteArray body, QUrl feed,
                                                           Deadline deadline) {
    using Kind = Trust::Kind;
    // The key is read anew on every check, before anything is fetched.
    const auto keyText = infoText("ZinUpdatePublicKey");
    if (!keyText) {
        co_return Trust{Kind::untrusted, {}};
    }
    const auto key = decodeTrimmedBase64(QString::fromStdString(*keyText));
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
        co_return Trust{Kind::untrusted, {}};
    }

    QUrl signatureURL = feed;
    QString path = feed.path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    signatureURL.setPath(path + QStringLiteral(".sig"), QUrl::DecodedMode);

    QPointer<UpdateChecker> self(this);
    const Fetched fetched = co_await fetch(signatureURL, maxSignatureBytes, deadline);
    if (!self) {
        co_return Trust{Kind::untrusted, {}};
    }
    switch (fetched.kind) {
    case Fetched::Kind::transportError:
        co_return Trust{Kind::failed, fetched.error};
    case Fetched::Kind::badStatus:
    case Fetched::Kind::tooLarge:
        co_return Trust{Kind::untrusted, {}};
    case Fetched::Kind::body:
        break;
    }

    co_return Trust{UpdateFeed::signatureVerifies(body, fetched.body, *key) ? Kind::trusted
                                                                            : Kind::untrusted,
                    {}};
}

QCoro::Task<> UpdateChecker::check(bool manual) {
    // The checker may be destroyed while a request is outstanding (the periodic
    // loop holds it weakly); every resumption looks before touching it.
    QPointer<UpdateChecker> self(this);
    const auto fail = [&](const std::string& description) {
        if (manual) {
            setMessage(L("Không kiểm tra được cập nhật: %@", description));
        }
    };

    const auto feed = feedURL();
    if (!feed) {
        if (manual) {
            setMessage(L("Chưa cấu hình địa chỉ kiểm tra cập nhật."));
        }
        co_return;
    }

    const Deadline deadline = std::chrono::steady_clock::now() + m_timing.checkTimeout;
    const Fetched fetched = co_await fetch(*feed, maxFeedBytes, deadline);
    if (!self) {
        co_return;
    }
    switch (fetched.kind) {
    case Fetched::Kind::transportError:
        fail(fetched.error);
        co_return;
    case Fetched::Kind::badStatus:
    case Fetched::Kind::tooLarge:
        fail(L("Máy chủ trả lời không hợp lệ."));
        co_return;
    case Fetched::Kind::body:
        break;
    }

    const Trust trust = co_await isTrusted(fetched.body, *feed, deadline);
    if (!self) {
        co_return;
    }
    if (trust.kind == Trust::Kind::failed) {
        fail(trust.error);
        co_return;
    }
    if (trust.kind == Trust::Kind::untrusted) {
        setAvailable(std::nullopt);
        if (manual) {
            setMessage(L("Thông tin cập nhật không có chữ ký hợp lệ nên bị bỏ qua."));
        }
        co_return;
    }

    const auto apps = decodeFeed(fetched.body);
    if (!apps) {
        fail(L("Thông tin cập nhật không đúng định dạng."));
        co_return;
    }
    const std::string id = appID();
    const FeedApp* app = nullptr;
    for (const FeedApp& candidate : *apps) {
        if (candidate.id == id) {
            app = &candidate;
            break;
        }
    }
    if (app == nullptr || app->versions.empty()) {
        if (manual) {
            setMessage(L("Không tìm thấy thông tin phiên bản."));
        }
        co_return;
    }

    // Newest by build number; the earliest of equal builds wins.
    const FeedVersion* newest = &app->versions.front();
    for (const FeedVersion& version : app->versions) {
        if (version.build > newest->build) {
            newest = &version;
        }
    }

    // The signed bytes carry no date or sequence: an older feed served again is told
    // apart only by listing an older newest build than one already seen.
    const bool seenBefore = m_defaults.hasObject(newestSeenBuildKey);
    const std::int64_t newestSeen = m_defaults.integerForKey(newestSeenBuildKey);
    if (seenBefore && newest->build < newestSeen) {
        if (manual) {
            setMessage(L("Thông tin cập nhật cũ hơn thông tin đã nhận trước đây nên bị bỏ qua."));
        }
        co_return;
    }
    if (!seenBefore || newest->build > newestSeen) {
        m_defaults.setInteger(newestSeenBuildKey, newest->build);
    }

    if (currentBuild() < newest->build) {
        std::vector<std::string> notes;
        if (Lang::shared().code() == "en" && newest->notesEn) {
            notes = *newest->notesEn;
        } else if (newest->notes) {
            notes = *newest->notes;
        }
        setAvailable(Available{newest->version, newest->build, std::move(notes)});
    } else {
        setAvailable(std::nullopt);
        if (manual) {
            setMessage(L("Bạn đang dùng bản mới nhất (%@).", currentVersion()));
        }
    }
}

} // namespace zin
