// SPDX-License-Identifier: GPL-3.0-or-later
#include "portal/FakeShortcutsPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QThread>

#include <stdexcept>

namespace zin::test {

namespace {

// Answers the GlobalShortcuts portal's D-Bus calls from a thread and connection of its own, and
// keeps a record of them for the test to read. The constructor starts the thread, then publishes a
// virtual object and the portal's name there. Incoming calls reach one handler, which stores the
// session or binding in a State, picks what counts as bound from the chosen behaviour, and sends a
// reply followed by a Response signal. The test's accessors read copies of that State under the
// same mutex, and stop() takes everything down on the portal's thread.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr uint kVersion = 1;

// The sender part of the portal's request and session paths.
QString senderPart(const QDBusMessage& message) {
    // On a received message, service() is the caller's unique bus name. Its leading colon is
    // dropped and dots become underscores, since neither may stand in an object path: ":1.42"
    // gives "1_42".
    QString sender = message.service();
    sender.remove(0, 1);
    sender.replace('.', '_');
    return sender;
}

// Unpacks an a(sa{sv}) that QtDBus left undecoded. An absent option arrives as an invalid QVariant
// and gives an empty list.
std::vector<FakeShortcutsPortal::Shortcut> readShortcuts(const QVariant& value) {
    std::vector<FakeShortcutsPortal::Shortcut> shortcuts;
    if (!value.canConvert<QDBusArgument>()) {
        return shortcuts;
    }
    // Must be const: the const overloads of beginArray and beginStructure read, the others write.
    const QDBusArgument list = qvariant_cast<QDBusArgument>(value);
    list.beginArray();
    while (!list.atEnd()) {
        FakeShortcutsPortal::Shortcut shortcut;
        list.beginStructure();
        list >> shortcut.id >> shortcut.properties;
        list.endStructure();
        shortcuts.push_back(shortcut);
    }
    list.endArray();
    return shortcuts;
}

} // namespace

// One element of an answer's a(sa{sv}).
struct ListedShortcut {
    QString id;
    QVariantMap properties;
};

// The order of the fields is the wire format (sa{sv}), and the reading operator below has to match
// it.
QDBusArgument& operator<<(QDBusArgument& arg, const ListedShortcut& shortcut) {
    arg.beginStructure();
    arg << shortcut.id << shortcut.properties;
    arg.endStructure();
    return arg;
}

// qDBusRegisterMetaType needs this operator as well as the writing one, though the portal only
// sends this type.
const QDBusArgument& operator>>(const QDBusArgument& arg, ListedShortcut& shortcut) {
    arg.beginStructure();
    arg >> shortcut.id >> shortcut.properties;
    arg.endStructure();
    return arg;
}

} // namespace zin::test

// Has to stand outside the namespace, and ahead of the first use of the type in a QVariant.
Q_DECLARE_METATYPE(zin::test::ListedShortcut)

namespace zin::test {

namespace {

// An answer's `shortcuts`: the bound ones, as a portal describes them.
QVariant listed(const std::vector<FakeShortcutsPortal::Shortcut>& shortcuts) {
    // QtDBus can only marshal a custom type once it is registered, the element type and the list
    // alike. The static initialiser does this once, before the first list is built.
    static const bool registered = [] {
        qDBusRegisterMetaType<ListedShortcut>();
        qDBusRegisterMetaType<QList<ListedShortcut>>();
        return true;
    }();
    (void)registered;
    QList<ListedShortcut> list;
    for (const FakeShortcutsPortal::Shortcut& shortcut : shortcuts) {
        // The trigger asked for is echoed as the one assigned: a preferred_trigger of "CTRL+ALT+r"
        // comes back as the trigger_description "CTRL+ALT+r".
        list.push_back({shortcut.id,
                        {{QStringLiteral("description"),
                          shortcut.properties.value(QStringLiteral("description"))},
                         {QStringLiteral("trigger_description"),
                          shortcut.properties.value(QStringLiteral("preferred_trigger"))}}});
    }
    return QVariant::fromValue(list);
}

// Receives the calls made to the portal's path and those below it. It shares the State with the
// FakeShortcutsPortal that made it.
class PortalObject : public QDBusVirtualObject {
public:
    explicit PortalObject(std::shared_ptr<FakeShortcutsPortal::State> state)
        : m_state(std::move(state)) {}

    QString introspect(const QString&) const override { return {}; }

    // Dispatches on interface, member and argument count. What matches no branch, including all
    // GlobalShortcuts traffic when the interface is not offered, gets an UnknownMethod error, so
    // returning true holds on every path.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus = connection;
        const QList<QVariant> args = message.arguments();
        const QString member = message.member();
        if (message.interface() == kProperties && member == QStringLiteral("Get") &&
            args.size() == 2 && m_state->offersShortcuts && args[0].toString() == kShortcuts &&
            args[1].toString() == QStringLiteral("version")) {
            // Properties.Get returns a variant, hence the QDBusVariant wrapper; GetAll below
            // returns a plain a{sv}.
            bus.send(message.createReply(QVariant::fromValue(QDBusVariant(kVersion))));
        } else if (message.interface() == kProperties && member == QStringLiteral("GetAll") &&
                   args.size() == 1 && m_state->offersShortcuts &&
                   args[0].toString() == kShortcuts) {
            bus.send(message.createReply(QVariantMap{{QStringLiteral("version"), kVersion}}));
        } else if (message.interface() == kShortcuts && m_state->offersShortcuts &&
                   member == QStringLiteral("CreateSession") && args.size() == 1) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args[0]);
            FakeShortcutsPortal::Session session;
            // The caller's name and token make up the path: sender ":1.42" with token "abc" ends
            // in "/session/1_42/abc". The same token from two connections therefore gives two
            // sessions with the same last part.
            session.path = kPath + QStringLiteral("/session/") + senderPart(message) + '/' +
                           options.value(QStringLiteral("session_handle_token")).toString();
            session.shortcuts = readShortcuts(options.value(QStringLiteral("shortcuts")));
            QVariantMap results{{QStringLiteral("session_handle"), session.path}};
            {
                // The session is recorded before the answer goes out, so a test that has seen the
                // Response also finds the session. The lock is released before sending.
                std::lock_guard lock(m_state->lock);
                m_state->sessions.push_back(session);
                if (m_state->behaviour == FakeShortcutsPortal::Behaviour::bindsWithTheSession) {
                    results.insert(QStringLiteral("shortcuts"), listed(session.shortcuts));
                }
            }
            answer(bus, message, options, results);
        } else if (message.interface() == kShortcuts && m_state->offersShortcuts &&
                   member == QStringLiteral("BindShortcuts") && args.size() == 4) {
            FakeShortcutsPortal::Binding binding;
            binding.session = qvariant_cast<QDBusObjectPath>(args[0]).path();
            binding.shortcuts = readShortcuts(args[1]);
            binding.parentWindow = args[2].toString();
            uint code = 0;
            std::vector<FakeShortcutsPortal::Shortcut> bound;
            {
                std::lock_guard lock(m_state->lock);
                m_state->bindings.push_back(binding);
                switch (m_state->behaviour) {
                case FakeShortcutsPortal::Behaviour::bindsWhatIsAsked:
                    bound = binding.shortcuts;
                    break;
                case FakeShortcutsPortal::Behaviour::bindsWithTheSession:
                    // The shortcuts passed to this call are recorded but not bound; the answer
                    // repeats what the session was created with. An unknown session path leaves
                    // the list empty.
                    for (const FakeShortcutsPortal::Session& session : m_state->sessions) {
                        if (session.path == binding.session) {
                            bound = session.shortcuts;
                        }
                    }
                    break;
                case FakeShortcutsPortal::Behaviour::bindsNothing:
                    break;
                // A refusal sends code 1 and no `shortcuts` key, whereas bindsNothing sends code 0
                // with an empty list.
                case FakeShortcutsPortal::Behaviour::refusesToBind:
                    code = 1;
                    break;
                }
            }
            answer(bus, message, qdbus_cast<QVariantMap>(args[3]),
                   code == 0 ? QVariantMap{{QStringLiteral("shortcuts"), listed(bound)}}
                             : QVariantMap{},
                   code);
        } else {
            bus.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("not offered by this portal")));
        }
        return true;
    }

private:
    // Replies with the request's path, then sends its Response (`code`, `results`).
    static void answer(QDBusConnection& bus, const QDBusMessage& call, const QVariantMap& options,
                       const QVariantMap& results, uint code = 0) {
        // Built from the caller's name and its handle_token, so a caller can work out the path and
        // subscribe to it before making the call.
        const QString request = kPath + QStringLiteral("/request/") + senderPart(call) + '/' +
                                options.value(QStringLiteral("handle_token")).toString();
        // The reply goes first; messages on one connection keep their order, so the caller knows
        // the request's path before its Response arrives.
        bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << results;
        bus.send(response);
    }

    std::shared_ptr<FakeShortcutsPortal::State> m_state;
};

} // namespace

FakeShortcutsPortal::FakeShortcutsPortal(bool offersShortcuts, Behaviour behaviour)
    : m_connectionName(QStringLiteral("zin.test.fake-portal"))
    , m_state(std::make_shared<State>()) {
    // Written before the thread starts and not changed afterwards, which is why the handler reads
    // offersShortcuts without the lock.
    m_state->offersShortcuts = offersShortcuts;
    m_state->behaviour = behaviour;
    m_thread = new QThread();
    // An object living on the new thread gives invokeMethod a target whose functions run there.
    m_context = new QObject();
    m_context->moveToThread(m_thread);
    m_thread->start();
    // Capturing this local by reference works because the blocking call returns only after the
    // lambda has finished.
    bool ready = false;
    // The connection is opened on the portal's thread, which keeps running its events.
    QMetaObject::invokeMethod(
        m_context,
        [this, &ready] {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
            m_object = new PortalObject(m_state);
            // The object is registered before the name is claimed, so a client that sees the name
            // finds the object already answering. The first failure skips the rest.
            ready = bus.isConnected() &&
                    bus.registerVirtualObject(kPath, m_object, QDBusConnection::SubPath) &&
                    bus.registerService(kService);
        },
        Qt::BlockingQueuedConnection);
    if (!ready) {
        // A constructor that throws gets no destructor call, so the thread and connection have to
        // be released here.
        stop();
        throw std::runtime_error("the fake portal could not take its name on the bus");
    }
}

FakeShortcutsPortal::~FakeShortcutsPortal() {
    stop();
}

// Must be called from a thread other than the portal's own: a blocking queued call to the current
// thread would deadlock.
void FakeShortcutsPortal::stop() {
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            // Looks up the connection already opened under this name. The name and the path are
            // given up before the object behind them is deleted.
            QDBusConnection bus(m_connectionName);
            bus.unregisterService(kService);
            bus.unregisterObject(kPath, QDBusConnection::UnregisterTree);
            QDBusConnection::disconnectFromBus(m_connectionName);
            delete m_object;
            m_object = nullptr;
        },
        Qt::BlockingQueuedConnection);
    // The thread has to have ended before its QThread is deleted, and by then nothing can run on
    // the context object either.
    m_thread->quit();
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

// Returns copies made under the lock, so the test can go on using them while the portal records
// further calls.
std::vector<QString> FakeShortcutsPortal::sessions() const {
    std::lock_guard lock(m_state->lock);
    std::vector<QString> paths;
    for (const Session& session : m_state->sessions) {
        paths.push_back(session.path);
    }
    return paths;
}

std::vector<FakeShortcutsPortal::Session> FakeShortcutsPortal::createdSessions() const {
    std::lock_guard lock(m_state->lock);
    return m_state->sessions;
}

// Affects calls handled from now on; recorded sessions and bindings stay as they are.
void FakeShortcutsPortal::setBehaviour(Behaviour behaviour) {
    std::lock_guard lock(m_state->lock);
    m_state->behaviour = behaviour;
}

std::vector<FakeShortcutsPortal::Binding> FakeShortcutsPortal::bindings() const {
    std::lock_guard lock(m_state->lock);
    return m_state->bindings;
}

// Neither the session nor the id is checked against the records, so a test can also send presses
// for foreign sessions or unknown ids.
void FakeShortcutsPortal::activate(const QString& session, const QString& id) {
    QDBusMessage activated =
        QDBusMessage::createSignal(kPath, kShortcuts, QStringLiteral("Activated"));
    // The C++ types fix the signature osta{sv}: the session has to go as an object path, not a
    // string, and the timestamp, here a constant 1, as a 64-bit unsigned integer.
    activated << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1)
              << QVariantMap();
    QDBusConnection(m_connectionName).send(activated);
}

} // namespace zin::test
