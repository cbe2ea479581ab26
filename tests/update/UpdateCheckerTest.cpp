// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateChecker.h"

#include "base/UserDefaults.h"
#include "i18n/Lang.h"
#include "update/FeedServer.h"
#include "update/UpdateTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zin {
namespace {

using test::feedPath;
using test::FeedServer;
using test::runCheck;
using test::serveSigned;
using test::signaturePath;
using test::SigningKey;
using Available = UpdateChecker::Available;

// ZinPlio's newest build is 13 ("1.3"), listed between an older and the running one;
// another application's higher build must not be picked.
const QByteArray standardFeed = R"({"apps":[
  {"id":"other","versions":[{"version":"9.9","build":99}]},
  {"id":"zinplio","versions":[
    {"version":"1.1","build":11,"notes":["Bản cũ"]},
    {"version":"1.3","build":13,"notes":["Sửa lỗi"],"notes_en":["Bug fixes"],"extra":true},
    {"version":"1.2","build":12}]}]})";

// Runs update checks over real HTTP against a FeedServer on the loopback address and looks at what
// the user would see afterwards. A test typically serves a feed and its signature, makes a checker
// whose settings point at that server, runs a check by hand or through the loop, and then compares
// the announced build, the message and the request counts. The checker remembers the newest build
// it saw in a settings store, so stores are kept apart unless a test is about that memory. The
// interface language is shared by the whole process and is therefore set again before every test.
const Available standardAvailable{"1.3", 13, {"Sửa lỗi"}};
// What an earlier trusted check announced; tells "left as it was" from "cleared".
const Available earlierAvailable{"1.2.5", 12, {"trước"}};

// GoogleTest builds a new fixture for every TEST_F, so request counts, key and stores start afresh
// in each one. The checkers are locals of the test bodies and are destroyed before the network
// manager and the stores they were given.
class UpdateCheckerTest : public testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body. Several tests switch to English
    // and leave it so; choosing Vietnamese here is what lets the others compare Vietnamese
    // messages whatever ran before.
    void SetUp() override {
        ASSERT_TRUE(m_server.isListening());
        Lang::shared().setChoice(AppLanguage::vi);
    }

    // The product's request limit unless told otherwise: an answer that is merely slow
    // (a loaded machine) must not turn into a timeout. Each checker remembers the feeds
    // it saw in a store of its own unless given one.
    std::unique_ptr<UpdateChecker> make(QJsonObject info, UpdateChecker::Timing timing = {}) {
        // A store shared between cases would carry the newest seen build along: after a feed with
        // build 20, a later one with build 11 would be refused as older instead of being judged on
        // its own.
        return make(std::move(info), m_defaults.fresh(), timing);
    }
    // Takes the store from the caller, for tests in which two checkers in a row must work with the
    // same settings file.
    std::unique_ptr<UpdateChecker> make(QJsonObject info, UserDefaults& defaults,
                                        UpdateChecker::Timing timing = {}) {
        return std::make_unique<UpdateChecker>(std::move(info), m_network, defaults, timing);
    }
    // The usual checker: feed address and public key belong to the fixture's own server and key,
    // so whatever serveSigned puts on m_server with m_key is accepted.
    std::unique_ptr<UpdateChecker> make() { return make(test::infoFor(m_server, m_key)); }

    // For the cases where a server never answers: the limit is what ends the check.
    static UpdateChecker::Timing shortRequestLimit() {
        // Only the request limit is shortened; the interval and the limit of the whole check keep
        // their defaults.
        UpdateChecker::Timing timing;
        timing.requestTimeout = std::chrono::milliseconds(400);
        return timing;
    }

    // Its counts only grow during a test. Cases that expect exact numbers from zero use a
    // FeedServer of their own.
    FeedServer m_server;
    // Signs the feeds, and its public half goes into the checker's settings. Any other SigningKey
    // object stands for a foreign signer.
    SigningKey m_key;
    QNetworkAccessManager m_network;
    test::ScratchDefaults m_defaults;
};

// What a check leaves behind. announced replaces the earlier announcement and gives no message;
// upToDate and untrusted clear it; failed and notFound keep it. All but announced give a message
// when the user started the check.
enum class Outcome { announced, upToDate, untrusted, failed, notFound };

// How the signature file is answered. The first three kinds are accepted, hang makes the check
// fail as timed out, and all the others make the feed untrusted.
enum class Signature {
    valid,            // base64 of the signature over the served bytes
    trailingNewline,  // the same followed by a line break
    surroundingSpace, // spaces and line breaks on both sides
    breakInside,      // a line break in the middle of the base64 text
    missing,          // 404
    serverError,      // 500
    otherBytes,       // a valid signature over different bytes
    otherKey,         // signed with another key pair
    notBase64,        // unpadded / foreign alphabet
    notUtf8,          // bytes that are no UTF-8 text
    tooLarge,         // a body over the signature size limit
    hang,             // never answered
};

// What stands in the settings as the public key. padded works like good; with the other four the
// check ends as untrusted before the signature file is asked for.
enum class Key { good, missing, notText, notBase64, wrongLength, padded };

// One row of the outcome table. Rows are filled by position, so the order of the members matters
// and a new one belongs at the end, with a default. The defaults describe a check that succeeds
// and announces standardAvailable.
struct OutcomeCase {
    const char* name;
    QByteArray served;
    Signature signature = Signature::valid;
    Outcome outcome = Outcome::announced;
    Available expected = standardAvailable; // for `announced`
    // Only the reason; the test puts the general "could not check" sentence in front of it.
    std::string failure = {};               // the error description for `failed`
    Key key = Key::good;
    int feedStatus = 200;
    bool feedHangs = false;
    // Null, not merely empty, means that the served bytes are signed. The {} written in the table
    // rows gives such a null array.
    QByteArray signedBytes = {}; // when not the served bytes
    // Stays 1 when the signature file is missing or wrong, because it was still asked for. It is 0
    // where the feed's answer or the public key already ended the check.
    int signatureRequests = 1;   // how often the signature file is fetched
};

// Reason given when the signature holds but the feed is not the expected JSON structure.
const std::string badFormat = "Thông tin cập nhật không đúng định dạng.";
// Reason given for any feed status other than 200 used here, 201 included, and for a feed over the
// size limit.
const std::string badResponse = "Máy chủ trả lời không hợp lệ.";
// Reason given when the feed or its signature stays unanswered, and also when the whole check runs
// out of time.
const std::string timedOut = "Máy chủ không trả lời kịp.";

// Builds the table for CheckOutcomes, grouped by outcome. Two rows serve the same half of
// standardFeed and show the order of the steps: signed before the cut it is untrusted, signed
// after the cut it fails as badly formatted. So the signature is judged before the content is
// parsed.
std::vector<OutcomeCase> outcomeCases() {
    // Build 12 equals the running build, and only a higher one is announced.
    const QByteArray sameBuild =
        R"({"apps":[{"id":"zinplio","versions":[{"version":"1.2","build":12}]}]})";
    const QByteArray olderBuild =
        R"({"apps":[{"id":"zinplio","versions":[{"version":"1.1","build":11}]}]})";
    // Some rows are about which entry counts. Builds decide, not version strings: "0.1" with build
    // 20 wins over "9.0" with build 11, and of two entries with build 14 the first is taken. One
    // malformed entry of another application fails the whole feed, even though the zinplio entry
    // is in order. The reformatted feed has the same JSON content as the signed one but different
    // bytes, which is enough to make it untrusted.
    return {
        {"newer build announced", standardFeed},
        {"signature followed by a line break", standardFeed, Signature::trailingNewline},
        {"signature surrounded by spaces", standardFeed, Signature::surroundingSpace},
        {"public key surrounded by spaces",
         standardFeed,
         Signature::valid,
         Outcome::announced,
         standardAvailable,
         {},
         Key::padded},
        {"equal highest builds: first listed wins",
         R"({"apps":[{"id":"zinplio","versions":[{"version":"1.4-a","build":14},
             {"version":"1.4-b","build":14},{"version":"1.0","build":10}]}]})",
         Signature::valid, Outcome::announced, Available{"1.4-a", 14, {}}},
        {"version strings are not compared",
         R"({"apps":[{"id":"zinplio","versions":[{"version":"9.0","build":11},
             {"version":"0.1","build":20,"notes":null}]}]})",
         Signature::valid, Outcome::announced, Available{"0.1", 20, {}}},
        {"first app entry of the id is used",
         R"({"apps":[{"id":"zinplio","versions":[{"version":"1.5","build":15}]},
             {"id":"zinplio","versions":[{"version":"2.0","build":20}]}]})",
         Signature::valid, Outcome::announced, Available{"1.5", 15, {}}},
        {"same build is up to date", sameBuild, Signature::valid, Outcome::upToDate},
        {"older build is up to date", olderBuild, Signature::valid, Outcome::upToDate},

        {"line break inside the signature", standardFeed, Signature::breakInside,
         Outcome::untrusted},
        {"signature file missing", standardFeed, Signature::missing, Outcome::untrusted},
        {"signature file server error", standardFeed, Signature::serverError, Outcome::untrusted},
        {"signature over other bytes", standardFeed, Signature::otherBytes, Outcome::untrusted},
        {"signature by another key", standardFeed, Signature::otherKey, Outcome::untrusted},
        {"signature not strict base64", standardFeed, Signature::notBase64, Outcome::untrusted},
        {"signature not UTF-8", standardFeed, Signature::notUtf8, Outcome::untrusted},
        {"signature file too large", standardFeed, Signature::tooLarge, Outcome::untrusted},
        {"feed reformatted after signing",
         standardFeed,
         Signature::valid,
         Outcome::untrusted,
         {},
         {},
         Key::good,
         200,
         false,
         QJsonDocument::fromJson(standardFeed).toJson(QJsonDocument::Compact)},
        {"feed truncated after signing",
         standardFeed.left(standardFeed.size() / 2),
         Signature::valid,
         Outcome::untrusted,
         {},
         {},
         Key::good,
         200,
         false,
         standardFeed},
        {"no public key",
         standardFeed,
         Signature::valid,
         Outcome::untrusted,
         {},
         {},
         Key::missing,
         200,
         false,
         {},
         0},
        {"public key not a text",
         standardFeed,
         Signature::valid,
         Outcome::untrusted,
         {},
         {},
         Key::notText,
         200,
         false,
         {},
         0},
        {"public key not base64",
         standardFeed,
         Signature::valid,
         Outcome::untrusted,
         {},
         {},
         Key::notBase64,
         200,
         false,
         {},
         0},
        {"public key of the wrong length",
         standardFeed,
         Signature::valid,
         Outcome::untrusted,
         {},
         {},
         Key::wrongLength,
         200,
         false,
         {},
         0},

        {"feed status 404",
         standardFeed,
         Signature::valid,
         Outcome::failed,
         {},
         badResponse,
         Key::good,
         404,
         false,
         {},
         0},
        {"feed status 500",
         standardFeed,
         Signature::valid,
         Outcome::failed,
         {},
         badResponse,
         Key::good,
         500,
         false,
         {},
         0},
        {"feed status 201",
         standardFeed,
         Signature::valid,
         Outcome::failed,
         {},
         badResponse,
         Key::good,
         201,
         false,
         {},
         0},
        {"feed too large",
         QByteArray(UpdateChecker::maxFeedBytes + 1, ' '),
         Signature::valid,
         Outcome::failed,
         {},
         badResponse,
         Key::good,
         200,
         false,
         {},
         0},
        {"feed times out",
         standardFeed,
         Signature::valid,
         Outcome::failed,
         {},
         timedOut,
         Key::good,
         200,
         true,
         {},
         0},
        {"signature times out", standardFeed, Signature::hang, Outcome::failed, {}, timedOut},
        {"signed feed truncated",
         standardFeed.left(standardFeed.size() / 2),
         Signature::valid,
         Outcome::failed,
         {},
         badFormat},
        {"build as a string",
         R"({"apps":[{"id":"zinplio","versions":[{"version":"1.3","build":"13"}]}]})",
         Signature::valid,
         Outcome::failed,
         {},
         badFormat},
        {"fractional build",
         R"({"apps":[{"id":"zinplio","versions":[{"version":"1.3","build":13.5}]}]})",
         Signature::valid,
         Outcome::failed,
         {},
         badFormat},
        {"version missing",
         R"({"apps":[{"id":"zinplio","versions":[{"build":13}]}]})",
         Signature::valid,
         Outcome::failed,
         {},
         badFormat},
        {"notes not texts",
         R"({"apps":[{"id":"zinplio","versions":[{"version":"1.3","build":13,"notes":[1]}]}]})",
         Signature::valid,
         Outcome::failed,
         {},
         badFormat},
        {"malformed other app",
         R"({"apps":[{"id":"zinplio","versions":[{"version":"1.3","build":13}]},{"id":7,"versions":[]}]})",
         Signature::valid,
         Outcome::failed,
         {},
         badFormat},
        {"apps missing",
         R"({"applications":[]})",
         Signature::valid,
         Outcome::failed,
         {},
         badFormat},
        {"root is an array", R"([{"apps":[]}])", Signature::valid, Outcome::failed, {}, badFormat},

        {"no entry for the app",
         R"({"apps":[{"id":"other","versions":[{"version":"2","build":20}]}]})", Signature::valid,
         Outcome::notFound},
        {"id differs in letter case",
         R"({"apps":[{"id":"ZinPlio","versions":[{"version":"2","build":20}]}]})", Signature::valid,
         Outcome::notFound},
        {"no versions", R"({"apps":[{"id":"zinplio","versions":[]}]})", Signature::valid,
         Outcome::notFound},
    };
}

// Gives the value to store as the public key in the settings. An undefined result tells the caller
// to remove the entry altogether.
QJsonValue keyValue(Key key, const SigningKey& good) {
    switch (key) {
    case Key::good:
        return QString::fromLatin1(good.publicBase64());
    case Key::padded:
        // Whitespace on both sides, line breaks included, must be stripped before the strict
        // decoding.
        return QStringLiteral(" \n") + QString::fromLatin1(good.publicBase64()) +
               QStringLiteral("\r\n ");
    case Key::missing:
        // Undefined has to be named, since a default QJsonValue is null, which would be an entry
        // that is present but empty.
        return QJsonValue(QJsonValue::Undefined);
    case Key::notText:
        // The right key text wrapped in an array, so that only the JSON type is wrong.
        return QJsonArray{QString::fromLatin1(good.publicBase64())};
    case Key::notBase64:
        // Dropping the padding leaves every other character of the good key in place, so a lenient
        // decoder would still read it.
        return QString::fromLatin1(good.publicBase64()).replace(QLatin1Char('='), QString());
    case Key::wrongLength:
        // 31 bytes encode to 44 characters of well-formed base64, so the decoding succeeds and
        // only the length of the result can be refused.
        return QString::fromLatin1(QByteArray(31, 'k').toBase64());
    }
    // Not reached for any named Key, since every case returns; it gives the function a value on
    // every path.
    return {};
}

// Produces the body of the signature file. Each kind starts from a genuine signature over
// signedBytes and changes one thing, so a refusal can be traced to that one change.
QByteArray signatureBody(Signature kind, const QByteArray& signedBytes, const SigningKey& key) {
    const QByteArray valid = key.sign(signedBytes);
    switch (kind) {
    // missing, serverError and hang get the valid text as well. The caller sets their status or
    // holds the request, so the correct body shows that it is not used in those cases.
    case Signature::valid:
    case Signature::missing:
    case Signature::serverError:
    case Signature::hang:
        return valid;
    case Signature::trailingNewline:
        return valid + "\n";
    case Signature::surroundingSpace:
        return "  \r\n" + valid + " \n\n";
    case Signature::breakInside:
        // The break falls after the 40th character. Whitespace is accepted around the text but not
        // within it.
        return valid.left(40) + "\n" + valid.mid(40);
    case Signature::otherBytes:
        // A genuine signature by the right key, but over the feed plus one space.
        return key.sign(signedBytes + " ");
    case Signature::otherKey:
        // The temporary SigningKey has a key pair of its own, so the signature is well formed and
        // covers the right bytes, yet does not match the public key in the settings.
        return SigningKey().sign(signedBytes);
    case Signature::notBase64: {
        QByteArray text = valid;
        // Gives the unpadded URL alphabet. A particular signature may contain neither + nor /, in
        // which case those two replacements change nothing.
        return text.replace('=', "").replace('+', "-").replace('/', "_");
    }
    case Signature::notUtf8:
        // The bytes FF and FE never occur in UTF-8, so the body cannot be read as text even though
        // a valid signature follows them.
        return "\xff\xfe" + valid;
    case Signature::tooLarge:
        // Trailing spaces alone would be accepted, so only the size can cause the refusal: the
        // body exceeds the limit by the length of the signature.
        return valid + QByteArray(UpdateChecker::maxSignatureBytes, ' ');
    }
    return valid;
}

// Every outcome of a check, once started by the user and once by the loop, after an
// earlier trusted check had announced a build.
TEST_F(UpdateCheckerTest, CheckOutcomes) {
    // Every row runs twice with a new server, store and checker. The two runs must leave the same
    // announcement and differ only in the message.
    for (const OutcomeCase& c : outcomeCases()) {
        for (const bool manual : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (manual ? " (manual)" : " (periodic)"));
            // A server for this run only, so that the exact request counts below start at zero.
            FeedServer server;
            ASSERT_TRUE(server.isListening());
            // Tests for null because a null array is how a row says that the signature covers what
            // is served.
            const QByteArray signedBytes = c.signedBytes.isNull() ? c.served : c.signedBytes;
            server.set(feedPath, {c.feedStatus, c.served, c.feedHangs});
            // The status alone makes the signature file missing or broken; the body sent with it
            // is a valid signature.
            const int signatureStatus = c.signature == Signature::missing       ? 404
                                        : c.signature == Signature::serverError ? 500
                                                                                : 200;
            server.set(signaturePath,
                       {signatureStatus, signatureBody(c.signature, signedBytes, m_key),
                        c.signature == Signature::hang});
            QJsonObject info = test::infoFor(server, m_key);
            const QJsonValue key = keyValue(c.key, m_key);
            // A missing key means that the entry is absent, which is a different case from an
            // entry holding an unusable value.
            if (key.isUndefined()) {
                info.remove("ZinUpdatePublicKey");
            } else {
                info["ZinUpdatePublicKey"] = key;
            }

            // Only the rows with an unanswered request use the 400 ms limit. The others keep the
            // default, so a slow machine does not turn their outcome into a timeout.
            const bool hangs = c.feedHangs || c.signature == Signature::hang;
            auto checker = make(info, hangs ? shortRequestLimit() : UpdateChecker::Timing{});
            // Gives the check something to keep, replace or clear. Without it, an untrusted feed
            // and a failed check would both end with nothing announced and could not be told
            // apart.
            checker->setAvailable(earlierAvailable);
            runCheck(*checker, manual);

            // The feed is fetched exactly once in every row, even in those where the public key is
            // unusable.
            EXPECT_EQ(server.requests(feedPath), 1);
            EXPECT_EQ(server.requests(signaturePath), c.signatureRequests);
            // Both start empty, so a case below that leaves available alone expects the earlier
            // announcement to be cleared, and one that leaves message alone expects no message.
            std::optional<Available> available;
            std::optional<std::string> message;
            switch (c.outcome) {
            case Outcome::announced:
                available = c.expected;
                break;
            case Outcome::upToDate:
                message = "Bạn đang dùng bản mới nhất (1.2).";
                break;
            case Outcome::untrusted:
                message = "Thông tin cập nhật không có chữ ký hợp lệ nên bị bỏ qua.";
                break;
            case Outcome::failed:
                // A failure says nothing about which builds exist, so the earlier announcement
                // must survive it.
                available = earlierAvailable;
                message = "Không kiểm tra được cập nhật: " + c.failure;
                break;
            case Outcome::notFound:
                available = earlierAvailable;
                message = "Không tìm thấy thông tin phiên bản.";
                break;
            }
            EXPECT_EQ(checker->available(), available);
            // Periodic checks stay silent whatever happens; only a check started by the user
            // reports its result.
            EXPECT_EQ(checker->message(), manual ? message : std::nullopt);
        }
    }
}

// Lets a check fail before any HTTP answer arrives, then repeats it in English with the same
// checker.
TEST_F(UpdateCheckerTest, TransportFailureKeepsAnnouncementAndReportsTheError) {
    QJsonObject info = test::infoFor(m_server, m_key);
    // A port nobody listens on: the connection is refused.
    quint16 closedPort = 0;
    {
        // Listening on port 0 yields a free port. The server closes at the end of this block, and
        // only the number is kept.
        FeedServer gone;
        closedPort = gone.port();
    }
    info["ZinUpdateFeedURL"] =
        QStringLiteral("http://127.0.0.1:%1/updates/feed.json").arg(closedPort);
    auto checker = make(info);
    checker->setAvailable(earlierAvailable);
    runCheck(*checker, true);
    EXPECT_EQ(checker->available(), earlierAvailable);
    // The lines below dereference the message, so the test has to stop here if there is none.
    ASSERT_TRUE(checker->message());
    const std::string prefix = "Không kiểm tra được cập nhật: ";
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // message begins with the prefix.
    EXPECT_EQ(checker->message()->rfind(prefix, 0), 0u) << *checker->message();
    EXPECT_GT(checker->message()->size(), prefix.size());
    // In the interface's language, not Qt's English errorString().
    EXPECT_EQ(*checker->message(), prefix + "Máy chủ từ chối kết nối.");

    // The checker is not made anew: the language is looked up when the message is produced, so the
    // next check already reports in English.
    Lang::shared().setChoice(AppLanguage::en);
    runCheck(*checker, true);
    EXPECT_EQ(checker->message(), "Couldn’t check for updates: The server refused the connection.");
}

// An absent address, an empty one, one with a scheme that is not accepted and one that is no text
// must all have the same effect: no loop, no download page, and a message only when the user asks.
TEST_F(UpdateCheckerTest, NoFeedAddressDisablesTheFeature) {
    for (const QJsonValue& address : {QJsonValue(QJsonValue::Undefined), QJsonValue(""),
                                      QJsonValue("ftp://example.com/feed.json"), QJsonValue(42)}) {
        SCOPED_TRACE(address.toVariant().toString().toStdString());
        QJsonObject info = test::infoFor(m_server, m_key);
        if (address.isUndefined()) {
            info.remove("ZinUpdateFeedURL");
        } else {
            info["ZinUpdateFeedURL"] = address;
        }
        auto checker = make(info);
        checker->setAvailable(earlierAvailable);
        // The silent check has to come first. After the manual one the checker holds a message,
        // and an empty one would no longer show that the periodic check said nothing.
        runCheck(*checker, false);
        EXPECT_EQ(checker->message(), std::nullopt);
        runCheck(*checker, true);
        EXPECT_EQ(checker->message(), "Chưa cấu hình địa chỉ kiểm tra cập nhật.");
        EXPECT_EQ(checker->available(), earlierAvailable);
        // start() may be called without a feed address; it then leaves the loop off.
        checker->start();
        EXPECT_FALSE(checker->isLoopRunning());
        EXPECT_EQ(checker->downloadPageURL(), std::nullopt);
    }
}

// Covers one message that carries the running version and one made of a general sentence plus a
// reason, both in English.
TEST_F(UpdateCheckerTest, MessagesFollowTheLanguage) {
    serveSigned(m_server, m_key,
                R"({"apps":[{"id":"zinplio","versions":[{"version":"1.2","build":12}]}]})");
    Lang::shared().setChoice(AppLanguage::en);
    auto checker = make();
    runCheck(*checker, true);
    EXPECT_EQ(checker->message(), "You’re using the latest version (1.2).");

    // Only the feed's answer changes. A status of 503 ends the check, so the signature still being
    // served has no influence.
    m_server.set(feedPath, {503, "busy", false});
    runCheck(*checker, true);
    EXPECT_EQ(checker->message(),
              "Couldn’t check for updates: The server returned an invalid response.");
}

// English prefers notes_en and falls back to notes. Vietnamese reads notes only, so a feed with
// nothing but notes_en gives an empty list rather than English text. A null value counts as
// absent.
TEST_F(UpdateCheckerTest, NotesInTheUsersLanguage) {
    struct Case {
        AppLanguage language;
        // Raw JSON members, inserted as they are into the version object.
        const char* notes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {AppLanguage::vi, R"("notes":["Mới"],"notes_en":["New"])", {"Mới"}},
        {AppLanguage::en, R"("notes":["Mới"],"notes_en":["New","Faster"])", {"New", "Faster"}},
        {AppLanguage::en, R"("notes":["Mới"])", {"Mới"}},
        {AppLanguage::en, R"("notes_en":["New"])", {"New"}},
        {AppLanguage::vi, R"("notes_en":["New"])", {}},
        {AppLanguage::en, R"("notes":null,"notes_en":null)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes);
        Lang::shared().setChoice(c.language);
        // The fragment lands right after the build, and the closing text then ends the version,
        // the versions list, the app, the apps list and the root, in that order.
        serveSigned(
            m_server, m_key,
            QByteArray(R"({"apps":[{"id":"zinplio","versions":[{"version":"2.0","build":20,)") +
                c.notes + "}]}]}");
        auto checker = make();
        runCheck(*checker, false);
        EXPECT_EQ(checker->available(), (Available{"2.0", 20, c.expected}));
    }
}

// A running build that cannot be read counts as 0, so even build 1 is newer and gets announced.
TEST_F(UpdateCheckerTest, UnknownRunningBuildTakesAnyPublishedBuild) {
    serveSigned(m_server, m_key,
                R"({"apps":[{"id":"zinplio","versions":[{"version":"0.0.1","build":1}]}]})");
    // The number 12 is among the unreadable values, because the build is expected as text. Read as
    // a number, it would make the published build 1 look old.
    for (const QJsonValue& build :
         {QJsonValue(QJsonValue::Undefined), QJsonValue("abc"), QJsonValue(12)}) {
        SCOPED_TRACE(build.toVariant().toString().toStdString());
        QJsonObject info = test::infoFor(m_server, m_key);
        if (build.isUndefined()) {
            info.remove("CFBundleVersion");
        } else {
            info["CFBundleVersion"] = build;
        }
        auto checker = make(info);
        ASSERT_EQ(checker->currentBuild(), 0);
        runCheck(*checker, true);
        EXPECT_EQ(checker->available(), (Available{"0.0.1", 1, {}}));
        EXPECT_EQ(checker->message(), std::nullopt);
    }
}

// Shows how the checker reads its own identity from the settings. No feed address is given and no
// check is run, so the server plays no part.
TEST_F(UpdateCheckerTest, BundleValues) {
    struct Case {
        QJsonValue text;
        std::int64_t build;
    };
    // A build is one optional sign followed by decimal digits, and nothing else: spaces, points, a
    // second sign or a hexadecimal prefix give 0. Leading zeros are allowed, so "007" is 7. The
    // whole 64-bit range is accepted, and one past its upper end gives 0 instead of wrapping
    // round.
    const Case cases[] = {
        {"12", 12},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {" 12", 0},
        {"12 ", 0},
        {"1.2", 0},
        {"+-1", 0},
        {"+", 0},
        {"", 0},
        {"0x10", 0},
        {QJsonValue(12), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toVariant().toString().toStdString());
        auto checker = make(QJsonObject{{"CFBundleVersion", c.text}});
        EXPECT_EQ(checker->currentBuild(), c.build);
    }

    // Values that are not texts are treated as absent and give the fallback name "Zin" and version
    // "0".
    auto defaults = make(QJsonObject{{"CFBundleName", 5}, {"CFBundleShortVersionString", true}});
    EXPECT_EQ(defaults->appName(), "Zin");
    EXPECT_EQ(defaults->appID(), "zin");
    EXPECT_EQ(defaults->currentVersion(), "0");

    // The id is the name in lower case. Feed entries are matched by it with regard to case, so an
    // entry spelled "ZinPlio" is not found.
    auto named =
        make(QJsonObject{{"CFBundleName", "PhotoApp"}, {"CFBundleShortVersionString", "1.4"}});
    EXPECT_EQ(named->appName(), "PhotoApp");
    EXPECT_EQ(named->appID(), "photoapp");
    EXPECT_EQ(named->currentVersion(), "1.4");
}

TEST_F(UpdateCheckerTest, FeedAddresses) {
    struct Case {
        const char* address;
        const char* expected; // null: no feed
    };
    const Case cases[] = {
        {"https://updates.example.com/feed.json", "https://updates.example.com/feed.json"},
        {"HTTPS://Updates.Example.com/feed.json", "https://updates.example.com/feed.json"},
        {"http://localhost:8080/feed.json", "http://localhost:8080/feed.json"},
        {"http://LOCALHOST/feed.json", "http://localhost/feed.json"},
        {"http://127.0.0.1/feed.json", "http://127.0.0.1/feed.json"},
        {"http://127.0.0.1:9/x/feed.json?v=1", "http://127.0.0.1:9/x/feed.json?v=1"},
        {"http://example.com/feed.json", nullptr},
        {"http://127.1/feed.json", nullptr},
        {"http://2130706433/feed.json", nullptr},
        {"http://0x7f.0.0.1/feed.json", nullptr},
        {"http://[::1]/feed.json", nullptr},
        {"http://localhost.example.com/feed.json", nullptr},
        {"http://127.0.0.1.example.com/feed.json", nullptr},
        {"http://127.0.0.1@example.com/feed.json", nullptr},
        {"ftp://127.0.0.1/feed.json", nullptr},
        {"file:///etc/feed.json", nullptr},
        {"https:///feed.json", nullptr},
        {"https:feed.json", nullptr},
        {"/updates/feed.json", nullptr},
        {"not a url", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto checker = make(QJsonObject{{"ZinUpdateFeedURL", c.address}});
        const auto url = checker->feedURL();
        if (c.expected == nullptr) {
            // GoogleTest evaluates the streamed text only when the comparison fails, and then url
            // holds a value; in the passing case the empty optional is not dereferenced.
            EXPECT_EQ(url, std::nullopt) << url->toString().toStdString();
        } else {
            ASSERT_TRUE(url);
            EXPECT_EQ(url->toString().toStdString(), c.expected);
        }
    }
}

// The page address is the feed's with its last path segment replaced by apps/<id>/ and its query
// replaced by the installed id and version. In the second row ?channel=beta is therefore gone,
// while the fragment #top stays, behind the new query.
TEST_F(UpdateCheckerTest, DownloadPageBesideTheFeed) {
    struct Case {
        const char* feed;
        const char* page;
    };
    const Case cases[] = {
        {"https://example.com/updates/feed.json",
         "https://example.com/updates/apps/photoapp/?installed=photoapp:1.4"},
        {"https://example.com/updates/feed.json?channel=beta#top",
         "https://example.com/updates/apps/photoapp/?installed=photoapp:1.4#top"},
        {"https://example.com/feed.json",
         "https://example.com/apps/photoapp/?installed=photoapp:1.4"},
        {"http://127.0.0.1:8000/a/b/feed.json",
         "http://127.0.0.1:8000/a/b/apps/photoapp/?installed=photoapp:1.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        auto checker = make(QJsonObject{{"CFBundleName", "PhotoApp"},
                                        {"CFBundleShortVersionString", "1.4"},
                                        {"ZinUpdateFeedURL", c.feed}});
        const auto page = checker->downloadPageURL();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->toString().toStdString(), c.page);
        // Reads the value back through QUrlQuery, as a receiver would, to see that the id and
        // version come out joined by the colon.
        EXPECT_EQ(QUrlQuery(*page).queryItemValue("installed").toStdString(), "photoapp:1.4");
    }
}

// The spies are connected before the check, so they see every signal it sends. A check that
// announces a build sends availableChanged once and leaves the message alone; setMessage sends its
// own signal.
TEST_F(UpdateCheckerTest, AssignmentsNotifyObservers) {
    auto checker = make();
    QSignalSpy availableSpy(checker.get(), &UpdateChecker::availableChanged);
    QSignalSpy messageSpy(checker.get(), &UpdateChecker::messageChanged);
    serveSigned(m_server, m_key, standardFeed);
    runCheck(*checker, true);
    EXPECT_EQ(availableSpy.count(), 1);
    EXPECT_EQ(messageSpy.count(), 0);
    checker->setMessage("x");
    EXPECT_EQ(messageSpy.count(), 1);
}

// The loop checks at once, then again after every interval; a second start() adds
// no second loop.
TEST_F(UpdateCheckerTest, PeriodicLoopChecksAtStartAndRepeats) {
    serveSigned(m_server, m_key, standardFeed);
    UpdateChecker::Timing slow;
    // An hour is far longer than the test, so the loop gets only its first check done, and any
    // extra request must come from a second loop.
    slow.interval = std::chrono::hours(1);
    auto once = make(test::infoFor(m_server, m_key), slow);
    QSignalSpy onceChecks(once.get(), &UpdateChecker::availableChanged);
    once->start();
    once->start();
    EXPECT_TRUE(once->isLoopRunning());
    // qWaitFor keeps the event loop running, which both the server and the checker in this thread
    // need to make progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return once->available() == standardAvailable; }, 5000));
    // A second loop would have sent its feed request at start(), before the manual check
    // below sends its own; once that check has ended, every earlier request is in.
    runCheck(*once, true);
    // One request comes from the loop's first check and one from the manual check; a second loop
    // would make it three.
    EXPECT_EQ(m_server.requests(feedPath), 2);
    // The second check announces the same build again and still signals, so availableChanged marks
    // an assignment and not a difference in value.
    EXPECT_EQ(onceChecks.count(), 2);
    EXPECT_EQ(once->message(), std::nullopt);

    // The first checker is still alive and uses m_server, so the repeating one gets a server with
    // counts of its own.
    FeedServer server;
    serveSigned(server, m_key, standardFeed);
    UpdateChecker::Timing fast;
    fast.interval = std::chrono::milliseconds(50);
    auto repeating = make(test::infoFor(server, m_key), fast);
    repeating->start();
    // Three requests are the check at the start and at least two repetitions.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests(feedPath) >= 3; }, 5000));

    // A periodic check that finds an invalid signature withdraws the announcement.
    server.set(signaturePath, {200, SigningKey().sign(standardFeed), false});
    // The feed itself is unchanged and was accepted before, so only the new signature can have
    // cleared the announcement.
    ASSERT_TRUE(QTest::qWaitFor([&] { return repeating->available() == std::nullopt; }, 5000));
    EXPECT_EQ(repeating->message(), std::nullopt);

    // Once the checker is gone its loop only sleeps. A live checker with the same interval
    // on another server is the clock: while it checks three more times, the gone one's
    // loop wakes at least twice.
    FeedServer witnessServer;
    serveSigned(witnessServer, m_key, standardFeed);
    auto witness = make(test::infoFor(witnessServer, m_key), fast);
    witness->start();
    // Counts the answers to the signature request, the last one of a check, so three more of them
    // mean three more rounds. The starting count is read at each call, which lets the same clock
    // be used twice.
    const auto witnessChecksThreeMore = [&] {
        const int from = witnessServer.answered(signaturePath);
        return QTest::qWaitFor([&] { return witnessServer.answered(signaturePath) >= from + 3; },
                               5000);
    };
    // From here only the witness is alive. The count is taken after the checker is gone, so what
    // follows measures only requests that arrive later.
    repeating.reset();
    const int before = server.requests(feedPath);
    ASSERT_TRUE(witnessChecksThreeMore());
    EXPECT_LE(server.requests(feedPath), before + 1); // at most a request already on its way
    // The first round has let a request that was already on its way arrive. The second round then
    // allows no further one, which a loop still checking every 50 ms would send.
    const int after = server.requests(feedPath);
    ASSERT_TRUE(witnessChecksThreeMore());
    EXPECT_EQ(server.requests(feedPath), after);
}

// Builds a feed in which zinplio's newest build is the given one: for 13 it lists "old" with 12
// and "v13" with 13. The other application's 99999 must be neither announced nor remembered. The
// build has to be above the smallest 64-bit value, because build - 1 is computed.
QByteArray feedWithNewest(std::int64_t build) {
    return QByteArray(R"({"apps":[{"id":"other","versions":[{"version":"9","build":99999}]},)") +
           R"({"id":"zinplio","versions":[{"version":"old","build":)" +
           QByteArray::number(static_cast<qint64>(build) - 1) + R"(},{"version":"v)" +
           QByteArray::number(static_cast<qint64>(build)) + R"(","build":)" +
           QByteArray::number(static_cast<qint64>(build)) + "}]}]}";
}

// A trusted feed whose newest build is older than the newest one a trusted feed listed
// before (an old feed served again) changes nothing, also after the app restarted;
// the same or a newer build is taken as usual and the newest is remembered.
TEST_F(UpdateCheckerTest, FeedOlderThanOneSeenBeforeIsRefused) {
    const std::string refused =
        "Thông tin cập nhật cũ hơn thông tin đã nhận trước đây nên bị bỏ qua.";
    const std::string upToDate = "Bạn đang dùng bản mới nhất (1.2).";
    struct Case {
        const char* name;
        std::optional<std::int64_t> seen; // build of a feed checked before, if any
        std::int64_t newest;              // newest build of the feed checked now
        std::optional<Available> available;
        std::string message;
        // The newest build that the settings file must hold afterwards. A refused feed leaves it
        // as it was.
        std::int64_t remembered;
    };
    // A first feed is remembered even if it is below the running build: 11 is stored although 12
    // is running. Having seen nothing is not the same as having seen 0, or the first feed with -5
    // would be refused. The largest build has to come through exactly, which a double could not
    // hold.
    const Case cases[] = {
        // The running build is 12: the replayed feed would say "up to date" and hide 13.
        {"older feed served again", 13, 12, Available{"v13", 13, {}}, refused, 13},
        {"much older feed", 13, 2, Available{"v13", 13, {}}, refused, 13},
        {"same feed again", 13, 13, Available{"v13", 13, {}}, "", 13},
        {"newer feed", 13, 40, Available{"v40", 40, {}}, "", 40},
        {"first feed ever", std::nullopt, 11, std::nullopt, upToDate, 11},
        {"first feed with a negative build", std::nullopt, -5, std::nullopt, upToDate, -5},
        {"below a negative build", -5, -6, std::nullopt, refused, -5},
        {"largest build", 13, std::numeric_limits<std::int64_t>::max(),
         Available{"v9223372036854775807", std::numeric_limits<std::int64_t>::max(), {}}, "",
         std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        for (const bool restarted : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (restarted ? " (after a restart)" : ""));
            // An empty store for every run; the seen build of the previous case would otherwise
            // decide this one.
            UserDefaults& store = m_defaults.fresh();
            auto checker = make(test::infoFor(m_server, m_key), store);
            // Lets an ordinary check fill the store, and with seen at 13 also announce that build.
            // Rows without a seen build start with nothing remembered.
            if (c.seen) {
                serveSigned(m_server, m_key, feedWithNewest(*c.seen));
                runCheck(*checker, false);
            }
            // A restarted app has only what the settings file kept.
            std::unique_ptr<UserDefaults> reopened;
            if (restarted) {
                // A second UserDefaults object on the same file, so the new checker can know only
                // what was written there.
                reopened = std::make_unique<UserDefaults>(store.filePath());
                const std::optional<Available> before = checker->available();
                checker = make(test::infoFor(m_server, m_key), *reopened);
                // The announcement is not part of what the new checker reads from the file, so it
                // is carried over by hand. That way both runs can expect the same value in
                // c.available.
                checker->setAvailable(before);
            }
            serveSigned(m_server, m_key, feedWithNewest(c.newest));
            runCheck(*checker, true);
            EXPECT_EQ(checker->available(), c.available);
            // An announced build comes without a message, which the table writes as an empty text.
            EXPECT_EQ(checker->message().value_or(""), c.message);
            // Opens the file once more, so the value is read from what was saved and not from an
            // object that was already in use.
            EXPECT_EQ(
                UserDefaults(store.filePath()).integerForKey(UpdateChecker::newestSeenBuildKey),
                c.remembered);
        }
    }
}

// A server that sends its answer a byte at a time never trips the transfer timeout;
// the whole check still ends at its own limit, failing as timed out.
TEST_F(UpdateCheckerTest, TricklingServerCannotHoldTheCheckOpen) {
    // Padding after the signature is allowed, and makes it as slow as the feed.
    const QByteArray signature = m_key.sign(standardFeed) + QByteArray(300, ' ');
    // Each round slows down one of the two files while the other is answered at once, so the limit
    // is shown to cover both steps of the check.
    for (const QString& slow : {feedPath, signaturePath}) {
        for (const bool manual : {true, false}) {
            SCOPED_TRACE(slow.toStdString() + (manual ? " (manual)" : " (periodic)"));
            FeedServer server;
            ASSERT_TRUE(server.isListening());
            server.set(feedPath, {200, standardFeed, false, slow == feedPath});
            server.set(signaturePath, {200, signature, false, slow == signaturePath});
            // Sending everything takes over 20 s; the limit is far below that, and the
            // check must end well before it would.
            ASSERT_GT(std::min(standardFeed.size(), signature.size()) * FeedServer::tricklePause,
                      std::chrono::seconds(20));
            // Only the limit of the whole check is shortened. The request limit keeps its default,
            // so the 700 ms are what ends the check.
            UpdateChecker::Timing timing;
            timing.checkTimeout = std::chrono::milliseconds(700);
            auto checker = make(test::infoFor(server, m_key), timing);
            checker->setAvailable(earlierAvailable);

            bool ended = false;
            // The coroutine works on the captures inside this lambda object, so the lambda has to
            // live until the coroutine has ended. Being a named local, it does; a temporary called
            // on the spot would be gone at the first suspension.
            const auto run = [&]() -> QCoro::Task<> {
                co_await checker->check(manual);
                ended = true;
            };
            // A QCoro task starts running when it is called, so the check is already under way
            // before the wait below.
            QCoro::Task<> check = run();
            // Ten seconds is less than half of what the full answer would need. EXPECT rather than
            // ASSERT lets the test go on to waitFor, so the coroutine does not outlive the locals
            // it refers to.
            EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
            QCoro::waitFor(std::move(check));

            EXPECT_EQ(server.requests(slow), 1);
            // Running out of time counts as a failure and not as an untrusted feed, even when the
            // signature is the slow part, so the earlier announcement stays.
            EXPECT_EQ(checker->available(), earlierAvailable);
            EXPECT_EQ(checker->message(), manual ? std::optional<std::string>(
                                                       "Không kiểm tra được cập nhật: " + timedOut)
                                                 : std::nullopt);
        }
    }
}

// The user's check is waiting for a server that hangs, the checker goes away, and then
// the server answers: the check ends without touching the checker and fetches nothing more.
TEST_F(UpdateCheckerTest, CheckerDestroyedWhileItsCheckWaitsIsLeftAlone) {
    serveSigned(m_server, m_key, standardFeed);
    // Replaces only the feed's route. The signature remains ready to be served, so a check that
    // carried on would show up in its request count.
    m_server.set(feedPath, {200, standardFeed, true});
    auto checker = make();
    QCoro::Task<> check = checker->check(true);
    // The request must have reached the server before the checker goes away; otherwise there would
    // be no waiting check and nothing held to answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.requests(feedPath) == 1; }, 5000));
    // Destroys the checker while its coroutine is suspended. The task object in this test keeps
    // the coroutine itself alive.
    checker.reset();
    m_server.answerHeld(feedPath, {200, standardFeed, false});
    // A held request counts as answered only once its reply is written, so 1 confirms that
    // answerHeld found the waiting request.
    EXPECT_EQ(m_server.answered(feedPath), 1);
    // Lets the event loop run until the check has ended, so that the count below is final.
    QCoro::waitFor(std::move(check));
    EXPECT_EQ(m_server.requests(signaturePath), 0);
}

} // namespace
} // namespace zin
