// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/portal/PortalScreenCast.h"
#include "backends/portal/PortalRequest.h"
#include "base/Log.h"

#include "capture/source/CaptureError.h"
#include "i18n/L.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <future>
#include <type_traits>

namespace zin {

namespace {

using namespace portal;

// Runs the ScreenCast portal's exchange over D-Bus: CreateSession, SelectSources, Start, then
// OpenPipeWireRemote. open() moves that work to a dedicated Qt thread and blocks its caller until
// the result or exception comes back. The first three calls go through callRequest(), which waits
// in a nested event loop for the Response signal; the last one answers directly with a descriptor.
// cancelOpen() ends such a wait from another thread by queuing a functor that sets
// g_cancelRequested and wakes g_waiting. The finished object owns the session handle and the
// descriptor, and its destructor gives up both.
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

// Time for the portal's answers that involve no user.
constexpr std::chrono::milliseconds kCallTimeout = std::chrono::seconds(15);

CaptureError noPortal(const QString& detail) {
    (void)detail;
    return CaptureError(CaptureErrorCode::noDisplayConnection,
                        L("Không kết nối được với cổng chia sẻ màn hình (xdg-desktop-portal) "
                          "của màn hình nền."));
}

CaptureError refused() {
    return CaptureError(CaptureErrorCode::failedToStart,
                        L("Màn hình nền từ chối chia sẻ màn hình."));
}

// The portal's answers come as D-Bus signals, which Qt delivers only to objects of a
// thread that runs an event loop: every exchange with the portal runs on this thread of
// its own, whichever thread asks. It lives until the process ends.
QObject* portalThreadContext() {
    // A function-local static is initialised once even when several threads arrive together.
    // Functors queued to the context object run on its thread, in the order they were posted.
    static QObject* context = [] {
        auto* thread = new QThread();
        thread->setObjectName(QStringLiteral("zin.plio.portal"));
        thread->start();
        auto* object = new QObject();
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

// Runs `work` on the portal thread and waits for its result (or exception).
template <typename Work>
auto onPortalThread(Work work) -> decltype(work()) {
    using Result = decltype(work());
    // The functor may hold references to these locals because the caller stays blocked in get()
    // until the promise is set. For the same reason this must not be called on the portal thread
    // itself: the queued functor could not run while get() blocks that thread.
    std::promise<Result> promise;
    std::future<Result> future = promise.get_future();
    QMetaObject::invokeMethod(
        portalThreadContext(),
        [&work, &promise] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    promise.set_value();
                } else {
                    promise.set_value(work());
                }
            } catch (...) {
                // An exception must not escape into Qt's event loop. It travels through the
                // promise instead, and get() rethrows it on the calling thread with its type
                // intact, so callers can catch CaptureError as usual.
                promise.set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    return future.get();
}

} // namespace

// Waits on the portal thread for one Request.Response signal.
class PortalResponse : public QObject {
    Q_OBJECT
public:
    // Empty until an answer comes, which keeps "no answer" apart from 0, the code for success.
    std::optional<uint> code;
    QVariantMap results;
    QEventLoop loop;
    bool abandoned = false; // cancelOpen() gave up waiting

public slots:
    // The parameter types must match the SLOT(onResponse(uint, QVariantMap)) strings in
    // callRequest(), which Qt resolves at run time, not when compiling.
    void onResponse(uint response, const QVariantMap& values) {
        code = response;
        results = values;
        loop.quit();
    }
};

namespace {

// The portal thread's wait, and whether cancelOpen() asked to give up (portal thread only).
PortalResponse* g_waiting = nullptr;
// Needed besides g_waiting for a cancel handled just after an answer arrived: the current request
// then completes, and the next one of the same open() sees this flag and gives up.
bool g_cancelRequested = false;

// Sends `call` (whose options carry a fresh handle_token) and waits for its Response.
// Returns the results of a successful answer; throws chooserCancelled for 1 (the user
// closed the dialog) and refused() for any other code or a timeout.
QVariantMap callRequest(QDBusConnection& bus, QDBusMessage call, const QString& token,
                        std::chrono::milliseconds timeout) {
    PortalResponse response;
    const QString expected = requestPath(bus, token);
    // Subscribed before the call, so that an answer that comes at once is not missed.
    bus.connect(kService, expected, kRequest, QStringLiteral("Response"), &response,
                SLOT(onResponse(uint, QVariantMap)));
    // This reply only says that the request was accepted; the real answer is the Response signal.
    // Blocking runs no event loop, so a queued cancelOpen() is not handled until the reply is in
    // or 15 seconds have passed.
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(kCallTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        bus.disconnect(kService, expected, kRequest, QStringLiteral("Response"), &response,
                       SLOT(onResponse(uint, QVariantMap)));
        qCWarning(lcBackendsPortal, "the screen-cast portal refused %s: %s",
                  qPrintable(call.member()), qPrintable(reply.errorMessage()));
        throw noPortal(reply.errorMessage());
    }
    // Portals older than version 0.9 chose their own request path.
    QString path = expected;
    if (!reply.arguments().isEmpty()) {
        const QString given = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
        if (!given.isEmpty() && given != expected) {
            // The subscription moves rather than being doubled, so `path` names the one request to
            // disconnect from, and to close, further down.
            bus.disconnect(kService, expected, kRequest, QStringLiteral("Response"), &response,
                           SLOT(onResponse(uint, QVariantMap)));
            path = given;
            bus.connect(kService, path, kRequest, QStringLiteral("Response"), &response,
                        SLOT(onResponse(uint, QVariantMap)));
        }
    }
    // With a cancel already seen there is no wait at all; the request goes straight to Close
    // below.
    if (!response.code && g_cancelRequested) {
        response.abandoned = true;
    } else if (!response.code) {
        QTimer timer;
        timer.setSingleShot(true);
        // On a timeout the loop ends with no code and `abandoned` still false, which leads to
        // refused() below.
        QObject::connect(&timer, &QTimer::timeout, &response.loop, &QEventLoop::quit);
        timer.start(int(timeout.count()));
        // Points at a stack object, so it is set only around exec() and cleared right after; a
        // later cancel then finds null instead of a dead response.
        g_waiting = &response;
        response.loop.exec();
        g_waiting = nullptr;
    }
    bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &response,
                   SLOT(onResponse(uint, QVariantMap)));
    // The answer's keys only: values may be secrets (Start's restore_token).
    qCInfo(lcBackendsPortal, "%s answered %s with %s", qPrintable(call.member()),
           response.code ? qPrintable(QString::number(*response.code))
                         : (response.abandoned ? "nothing (cancelled)" : "nothing in time"),
           qPrintable(response.results.keys().join(QLatin1Char(' '))));
    // An answer that beat the cancel wins: with a code present the request counts as answered, and
    // only a following request would give up. Close takes down a dialog that may still be showing,
    // and is waited for at most 2 seconds.
    if (response.abandoned && !response.code) {
        bus.call(QDBusMessage::createMethodCall(kService, path, kRequest, QStringLiteral("Close")),
                 QDBus::Block, 2000);
        throw CaptureError(CaptureErrorCode::chooserCancelled, L("Đã huỷ quay."));
    }
    if (!response.code) {
        // The dialog may still be up: close the request rather than leave it behind.
        bus.call(QDBusMessage::createMethodCall(kService, path, kRequest, QStringLiteral("Close")),
                 QDBus::Block, 2000);
        throw refused();
    }
    if (*response.code == 1) {
        throw CaptureError(CaptureErrorCode::chooserCancelled, L("Đã huỷ quay."));
    }
    if (*response.code != 0) {
        throw refused();
    }
    return response.results;
}

QDBusMessage screenCastCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
}

// The portal's sessions belong to the connection that made them, and its signals reach
// a receiver only through the event loop of the thread that opened the connection: a
// connection of our own, opened on the portal thread, which keeps running it.
const QString kConnection = QStringLiteral("zin.plio.portal");

// The first call opens the connection; later calls with the same name get that same connection
// back, so sessions of several casts share it.
QDBusConnection portalBus() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
}

// Any thread: the message is sent without waiting for an answer.
void closeSession(const std::string& session) {
    if (session.empty()) {
        return;
    }
    // Looks the connection up by name without opening one. It exists by then, because a non-empty
    // handle is obtained only over portalBus().
    QDBusConnection(kConnection)
        .send(QDBusMessage::createMethodCall(kService, QString::fromStdString(session), kSession,
                                             QStringLiteral("Close")));
}

// Node 0 counts as no usable stream and is turned down by openHere(). A size of 0 x 0 means the
// portal named none.
struct StreamInfo {
    std::uint32_t node = 0;
    Size size;
    Point position;
};

// Reads a D-Bus structure of two integers, such as (1920, 1080). A missing property is an invalid
// variant and gives {0, 0}, so an absent position becomes the origin and an absent size becomes
// "unknown".
std::pair<int, int> intPair(const QVariant& value) {
    int a = 0;
    int b = 0;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = value.value<QDBusArgument>();
        arg.beginStructure();
        arg >> a >> b;
        arg.endStructure();
    }
    return {a, b};
}

// The first stream of Start's `streams` (a(ua{sv})).
std::optional<StreamInfo> firstStream(const QVariant& streams) {
    // Qt hands over nested D-Bus types it has no decoder for as an unread QDBusArgument, so the
    // array is taken apart by hand here.
    if (!streams.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const QDBusArgument arg = streams.value<QDBusArgument>();
    std::optional<StreamInfo> first;
    arg.beginArray();
    // Later streams are read and dropped, because the reader has to reach the end of the array
    // before endArray().
    while (!arg.atEnd()) {
        uint node = 0;
        QVariantMap props;
        arg.beginStructure();
        arg >> node >> props;
        arg.endStructure();
        if (!first) {
            StreamInfo info;
            info.node = node;
            const auto [w, h] = intPair(props.value(QStringLiteral("size")));
            const auto [x, y] = intPair(props.value(QStringLiteral("position")));
            info.size = {double(w), double(h)};
            info.position = {double(x), double(y)};
            first = info;
        }
    }
    arg.endArray();
    return first;
}

} // namespace

// Runs on the caller's thread over the shared session bus: it needs one plain reply and no signal,
// so the portal thread is not involved. No bus, an error or timeout, and an empty property set all
// give none.
std::optional<PortalScreenCastInfo> PortalScreenCast::query(std::chrono::milliseconds timeout) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    get << kScreenCast;
    const QDBusMessage reply = bus.call(get, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const QVariantMap props = qdbus_cast<QVariantMap>(reply.arguments().first());
    if (props.isEmpty()) {
        return std::nullopt;
    }
    PortalScreenCastInfo info;
    // A property the portal leaves out reads as 0, which for the two masks means that nothing is
    // offered.
    info.version = props.value(QStringLiteral("version")).toUInt();
    info.cursorModes = props.value(QStringLiteral("AvailableCursorModes")).toUInt();
    info.sourceTypes = props.value(QStringLiteral("AvailableSourceTypes")).toUInt();
    qCInfo(lcBackendsPortal, "screen-cast portal version %u, cursor modes %#x, source types %#x",
           info.version, info.cursorModes, info.sourceTypes);
    return info;
}

std::unique_ptr<PortalScreenCast> PortalScreenCast::open(const PortalScreenCastRequest& request) {
    return onPortalThread([&request] {
        // A cancel handled before this point belongs to no running open and is forgotten. From
        // here on the flag holds for all steps of this one.
        g_cancelRequested = false;
        return openHere(request);
    });
}

// Returns at once, on any thread. The queued functor gets its turn inside the nested loop of
// callRequest(), where the portal thread spends the time a dialog is up. With no open running it
// only sets the flag, which the next open() clears.
void PortalScreenCast::cancelOpen() {
    QMetaObject::invokeMethod(
        portalThreadContext(),
        [] {
            g_cancelRequested = true;
            if (g_waiting != nullptr) {
                g_waiting->abandoned = true;
                g_waiting->loop.quit();
            }
        },
        Qt::QueuedConnection);
}

std::unique_ptr<PortalScreenCast>
PortalScreenCast::openHere(const PortalScreenCastRequest& request) {
    QDBusConnection bus = portalBus();
    if (!bus.isConnected()) {
        throw noPortal(QStringLiteral("no session bus"));
    }
    // Any throw from here on destroys the cast, and its destructor closes the session if the
    // handle was already received.
    std::unique_ptr<PortalScreenCast> cast(new PortalScreenCast());

    // CreateSession
    {
        // This token names the request's path and must be the one passed to callRequest(), or the
        // wait would listen on the wrong object. The second token below names the session.
        const QString token = newToken();
        QDBusMessage call = screenCastCall(QStringLiteral("CreateSession"));
        call << QVariantMap{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("session_handle_token"), newToken()}};
        const QVariantMap results = callRequest(bus, call, token, kCallTimeout);
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // The handle is taken as an object path or as a plain string, whichever type the portal
        // sends.
        cast->m_session = handle.canConvert<QDBusObjectPath>()
                              ? qvariant_cast<QDBusObjectPath>(handle).path().toStdString()
                              : handle.toString().toStdString();
        // Without a handle the next steps could not name their session.
        if (cast->m_session.empty()) {
            throw refused();
        }
    }
    const QDBusObjectPath session(QString::fromStdString(cast->m_session));

    // SelectSources
    {
        const QString token = newToken();
        QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("types"), uint(request.sourceType)},
                            {QStringLiteral("multiple"), false},
                            {QStringLiteral("cursor_mode"), uint(request.cursorMode)}};
        if (request.persist) {
            options.insert(QStringLiteral("persist_mode"), uint(2));
            // With no token, or an empty one, persistence is still requested, so that Start can
            // hand back a first token.
            if (request.restoreToken && !request.restoreToken->empty()) {
                options.insert(QStringLiteral("restore_token"),
                               QString::fromStdString(*request.restoreToken));
            }
        }
        QDBusMessage call = screenCastCall(QStringLiteral("SelectSources"));
        call << QVariant::fromValue(session) << options;
        // The results hold nothing needed here; the call matters because it throws unless the
        // portal answers with success.
        callRequest(bus, call, token, kCallTimeout);
    }

    // Start: the desktop's dialog, unless the restore token still holds.
    StreamInfo stream;
    {
        const QString token = newToken();
        QDBusMessage call = screenCastCall(QStringLiteral("Start"));
        call << QVariant::fromValue(session) << QString()
             << QVariantMap{{QStringLiteral("handle_token"), token}};
        // This wait uses the request's own dialogTimeout, as a user may be sitting in front of the
        // dialog. Accepting the call is still bound to kCallTimeout.
        const QVariantMap results = callRequest(bus, call, token, request.dialogTimeout);
        const std::optional<StreamInfo> first =
            firstStream(results.value(QStringLiteral("streams")));
        if (!first || first->node == 0) {
            throw refused();
        }
        stream = *first;
        const QString restore = results.value(QStringLiteral("restore_token")).toString();
        // Left unset when the portal returned no token, which tells PortalScreenCaptureBackend to
        // forget its stored one.
        if (!restore.isEmpty()) {
            cast->m_restoreToken = restore.toStdString();
        }
    }
    qCInfo(lcBackendsPortal, "the cast is PipeWire node %u, %gx%g at %g,%g; restore token %s",
           stream.node, stream.size.width, stream.size.height, stream.position.x, stream.position.y,
           cast->m_restoreToken ? "given" : "not given");
    cast->m_node = stream.node;
    cast->m_size = stream.size;
    cast->m_position = stream.position;

    // OpenPipeWireRemote
    {
        QDBusMessage call = screenCastCall(QStringLiteral("OpenPipeWireRemote"));
        call << QVariant::fromValue(session) << QVariantMap();
        // This method has no Request object: the descriptor comes in the method's own reply, so
        // callRequest() is not used.
        const QDBusMessage reply = bus.call(call, QDBus::Block, int(kCallTimeout.count()));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            throw refused();
        }
        const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
        if (!fd.isValid()) {
            throw refused();
        }
        // `fd` closes its own descriptor when it goes out of scope, so the cast keeps a duplicate.
        // The duplicate gets a number of 3 or higher, clear of the standard streams, and is not
        // inherited by programs this process starts.
        cast->m_fd = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (cast->m_fd < 0) {
            throw refused();
        }
    }
    return cast;
}

// Also runs for a cast that failed halfway: a negative descriptor is skipped, and closeSession()
// returns at once for an empty handle. The Close message is sent without waiting, so destruction
// does not block on the portal.
PortalScreenCast::~PortalScreenCast() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    closeSession(m_session);
}

} // namespace zin

#include "PortalScreenCast.moc"
