/*
 * Serves D-Bus calls on a background thread and keeps a record of them for the test to read. The
 * constructor starts the thread, registers a virtual object at the portal path and then claims the
 * bus name. Incoming calls land in handleMessage, which stores what it was asked in a State shared
 * with the outer class, replies, and for session and bind calls follows up with a Response signal.
 * State's lock guards the two record lists, since the calls and the test run on different threads.
 */
#include "portal/FakeShortcutsPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QThread>

#include <stdexcept>

namespace zin::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr uint kVersion = 1;

// The sender part of the portal's request and session paths.
QString senderPart(const QDBusMessage& message) {
    // For a received message service() is the caller's unique bus name, so ":1.42" loses its colon
    // and becomes "1_42", which is valid as an object path element.
    QString sender = message.service();
    sender.remove(0, 1);
    sender.replace('.', '_');
    return sender;
}

class PortalObject : public QDBusVirtualObject {
public:
    explicit PortalObject(std::shared_ptr<FakeShortcutsPortal::State> state)
        : m_state(std::move(state)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus = connection;
        const QList<QVariant> args = message.arguments();
        const QString member = message.member();
        if (message.interface() == kProperties && member == QStringLiteral("Get") &&
            args.size() == 2 && m_state->offersShortcuts && args[0].toString() == kShortcuts &&
            args[1].toString() == QStringLiteral("version")) {
            bus.send(message.createReply(QVariant::fromValue(QDBusVariant(kVersion))));
        } else if (message.interface() == kProperties && member == QStringLiteral("GetAll") &&
                   args.size() == 1 && m_state->offersShortcuts &&
                   args[0].toString() == kShortcuts) {
            bus.send(message.createReply(QVariantMap{{QStringLiteral("version"), kVersion}}));
        } else if (message.interface() == kShortcuts && m_state->offersShortcuts &&
                   member == QStringLiteral("CreateSession") && args.size() == 1) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args[0]);
            const QString session =
                kPath + QStringLiteral("/session/") + senderPart(message) + '/' +
                options.value(QStringLiteral("session_handle_token")).toString();
            {
                // Recorded before the answer goes out, so once a client has its Response the
                // session is already in sessions().
                std::lock_guard lock(m_state->lock);
                m_state->sessions.push_back(session);
            }
            answer(bus, message, options, {{QStringLiteral("session_handle"), session}});
        } else if (message.interface() == kShortcuts && m_state->offersShortcuts &&
                   member == QStringLiteral("BindShortcuts") && args.size() == 4) {
            FakeShortcutsPortal::Binding binding;
            binding.session = qvariant_cast<QDBusObjectPath>(args[0]).path();
            // QtDBus leaves the array of (id, properties) structures undecoded, so it is walked by
            // hand; each begin call needs its matching end.
            const QDBusArgument list = qvariant_cast<QDBusArgument>(args[1]);
            list.beginArray();
            while (!list.atEnd()) {
                FakeShortcutsPortal::Shortcut shortcut;
                list.beginStructure();
                list >> shortcut.id >> shortcut.properties;
                list.endStructure();
                binding.shortcuts.push_back(shortcut);
            }
            list.endArray();
            binding.parentWindow = args[2].toString();
            {
                std::lock_guard lock(m_state->lock);
                m_state->bindings.push_back(binding);
            }
            answer(bus, message, qdbus_cast<QVariantMap>(args[3]), {});
        } else {
            // With offersShortcuts false each of the branches above fails, so property reads get
            // this error as well.
            bus.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("not offered by this portal")));
        }
        return true;
    }

private:
    // Replies with the request's path, then sends its Response (code 0, `results`).
    static void answer(QDBusConnection& bus, const QDBusMessage& call, const QVariantMap& options,
                       const QVariantMap& results) {
        // A client that knows its unique name and its handle_token can work out this path before
        // calling, and so listen for the Response in time.
        const QString request = kPath + QStringLiteral("/request/") + senderPart(call) + '/' +
                                options.value(QStringLiteral("handle_token")).toString();
        bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // The explicit uint gives the D-Bus type u; a plain 0 would go out as a signed int.
        response << uint(0) << results;
        bus.send(response);
    }

    std::shared_ptr<FakeShortcutsPortal::State> m_state;
};

} // namespace

FakeShortcutsPortal::FakeShortcutsPortal(bool offersShortcuts)
    : m_connectionName(QStringLiteral("zin.test.fake-portal"))
    , m_state(std::make_shared<State>()) {
    // Set before the thread starts and not changed afterwards, which is why handleMessage reads it
    // without the lock.
    m_state->offersShortcuts = offersShortcuts;
    m_thread = new QThread();
    m_context = new QObject();
    m_context->moveToThread(m_thread);
    m_thread->start();
    bool ready = false;
    // The connection is opened on the portal's thread, which keeps running its events.
    QMetaObject::invokeMethod(
        m_context,
        [this, &ready] {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
            m_object = new PortalObject(m_state);
            // The object is registered before the name is claimed, so a client that sees the name
            // can already be answered. registerService fails if the name has another owner.
            ready = bus.isConnected() &&
                    bus.registerVirtualObject(kPath, m_object, QDBusConnection::SubPath) &&
                    bus.registerService(kService);
        },
        Qt::BlockingQueuedConnection);
    if (!ready) {
        // A constructor that throws gets no destructor call, so the thread and connection are torn
        // down here.
        stop();
        throw std::runtime_error("the fake portal could not take its name on the bus");
    }
}

FakeShortcutsPortal::~FakeShortcutsPortal() {
    stop();
}

// Runs once per object, from the destructor or the failed constructor, and must not be called on
// m_thread: the blocking call would wait for itself.
void FakeShortcutsPortal::stop() {
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            QDBusConnection bus(m_connectionName);
            bus.unregisterService(kService);
            bus.unregisterObject(kPath, QDBusConnection::UnregisterTree);
            QDBusConnection::disconnectFromBus(m_connectionName);
            // Deleted only after unregistering, when the bus connection no longer routes calls to
            // it.
            delete m_object;
            m_object = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    // The thread has to be finished before m_context, which belongs to it, is deleted from this
    // one.
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

std::vector<QString> FakeShortcutsPortal::sessions() const {
    std::lock_guard lock(m_state->lock);
    return m_state->sessions;
}

std::vector<FakeShortcutsPortal::Binding> FakeShortcutsPortal::bindings() const {
    std::lock_guard lock(m_state->lock);
    return m_state->bindings;
}

// Neither argument is checked against the recorded sessions or bindings, so a test can also send
// activations that should be ignored.
void FakeShortcutsPortal::activate(const QString& session, const QString& id) {
    QDBusMessage activated =
        QDBusMessage::createSignal(kPath, kShortcuts, QStringLiteral("Activated"));
    activated << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1)
              << QVariantMap();
    QDBusConnection(m_connectionName).send(activated);
}

} // namespace zin::test
