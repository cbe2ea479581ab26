// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/portal/PortalShortcuts.h"
#include "backends/portal/PortalRequest.h"
#include "base/Log.h"

#include "i18n/L.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QList>
#include <QRandomGenerator>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <utility>
#include <vector>

namespace zin {

namespace {

using namespace portal;

const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The session's token, the same at every launch: Plasma names the set of shortcuts it
// keeps for a session after it, and a set of a session gone keeps its keys, so a new
// name at each launch would leave Control-Alt-R with the first launch's set. (One
// session per bus connection, so the name never meets itself.)
const QString kSessionToken = QStringLiteral("zinplio");

// Time for the portal to take a call (its answer, which may wait for the user, comes
// later as a Response signal and has no time limit).
constexpr int kCallTimeoutMs = 15000;

// One element of a(sa{sv}): the shortcuts we ask for, and those the portal lists as
// bound in its answers.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& arg, const ShortcutEntry& entry) {
    arg.beginStructure();
    arg << entry.id << entry.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ShortcutEntry& entry) {
    arg.beginStructure();
    arg >> entry.id >> entry.properties;
    arg.endStructure();
    return arg;
}

} // namespace
} // namespace zin

Q_DECLARE_METATYPE(zin::ShortcutEntry)

namespace zin {

namespace {

// The names of the shortcuts an answer lists as bound (its `shortcuts`), none when it
// lists none.
std::set<std::string> listedShortcuts(const QVariantMap& results) {
    std::set<std::string> names;
    const QVariant listed = results.value(QStringLiteral("shortcuts"));
    QList<ShortcutEntry> entries;
    if (listed.canConvert<QDBusArgument>()) {
        qvariant_cast<QDBusArgument>(listed) >> entries;
    } else if (listed.canConvert<QList<ShortcutEntry>>()) {
        entries = qvariant_cast<QList<ShortcutEntry>>(listed);
    }
    for (const ShortcutEntry& entry : entries) {
        names.insert(entry.id.toStdString());
    }
    return names;
}

void registerTypes() {
    static const bool once = [] {
        // QtDBus finds a slot's parameter types by name: the object path's has to be
        // known by name before the first connection of a slot that takes one.
        qRegisterMetaType<QDBusObjectPath>();
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        return true;
    }();
    (void)once;
}

} // namespace

// One request of the portal: waits for its Response (or the call's failure), hands the
// answer on once, and goes.
class PortalShortcutsRequest : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(uint, const QVariantMap&)>;

    PortalShortcutsRequest(QObject* parent, QString connectionName, QString path, Answer answer)
        : QObject(parent)
        , m_connectionName(std::move(connectionName))
        , m_path(std::move(path))
        , m_answer(std::move(answer)) {}

    bool subscribe() {
        return QDBusConnection(m_connectionName)
            .connect(kService, m_path, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap)));
    }

    void finish(uint code, const QVariantMap& results) {
        if (m_done) {
            return;
        }
        m_done = true;
        QDBusConnection(m_connectionName)
            .disconnect(kService, m_path, kRequest, QStringLiteral("Response"), this,
                        SLOT(onResponse(uint, QVariantMap)));
        deleteLater();
        const Answer answer = std::move(m_answer);
        answer(code, results);
    }

public slots:
    void onResponse(uint code, const QVariantMap& results) { finish(code, results); }

private:
    QString m_connectionName;
    QString m_path;
    Answer m_answer;
    bool m_done = false;
};

std::optional<std::uint32_t> PortalShortcuts::query(std::chrono::milliseconds timeout) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kShortcuts << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const uint version =
        qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt(&ok);
    if (!ok || version == 0) {
        return std::nullopt;
    }
    return version;
}

std::unique_ptr<PortalShortcuts> PortalShortcuts::open(PressHandler onPress) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        return nullptr;
    }
    registerTypes();
    // A connection per grabber: closing it ends whatever the portal still holds for it.
    static std::atomic<unsigned> serial{0};
    const QString name = QStringLiteral("zin.plio.shortcuts.%1").arg(++serial);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    std::unique_ptr<PortalShortcuts> grabber(new PortalShortcuts(name, std::move(onPress)));
    if (!bus.connect(kService, kPath, kShortcuts, QStringLiteral("Activated"), grabber.get(),
                     SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)))) {
        return nullptr;
    }
    // The session waits for the first grab: its options carry the shortcuts.
    return grabber;
}

PortalShortcuts::PortalShortcuts(QString connectionName, PressHandler onPress)
    : m_connectionName(std::move(connectionName))
    , m_onPress(std::move(onPress)) {}

PortalShortcuts::~PortalShortcuts() {
    QDBusConnection bus(m_connectionName);
    if (!m_session.isEmpty()) {
        bus.send(
            QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Close")));
    }
    // The portal also ends the sessions of a connection that goes away (one still being
    // created included).
    QDBusConnection::disconnectFromBus(m_connectionName);
}

std::optional<std::string> PortalShortcuts::triggerFor(std::uint32_t keysym,
                                                       std::uint16_t modifiers) {
    constexpr std::uint16_t known = control | mod1 | shift | mod4;
    if ((modifiers & ~known) != 0) {
        return std::nullopt;
    }
    std::string key;
    if ((keysym >= 'a' && keysym <= 'z') || (keysym >= '0' && keysym <= '9')) {
        key = char(keysym);
    } else if (keysym == ' ') {
        key = "space";
    } else if (keysym == 0xff0d) {
        key = "Return";
    } else if (keysym == 0xff09) {
        key = "Tab";
    } else if (keysym == 0xff1b) {
        key = "Escape";
    } else {
        return std::nullopt;
    }
    std::string trigger;
    const std::pair<std::uint16_t, const char*> names[] = {
        {control, "CTRL+"}, {mod1, "ALT+"}, {shift, "SHIFT+"}, {mod4, "LOGO+"}};
    for (const auto& [mask, name] : names) {
        if ((modifiers & mask) != 0) {
            trigger += name;
        }
    }
    return trigger + key;
}

PortalShortcuts::Shortcut PortalShortcuts::shortcutFor(std::uint32_t keysym,
                                                       std::uint16_t modifiers) {
    // The application's one combination, Control-Alt-R, under the name the desktop's
    // settings list it by.
    if (keysym == 'r' && modifiers == (control | mod1)) {
        return {"toggle-recording", L("Bắt đầu hoặc dừng quay")};
    }
    const std::string trigger = triggerFor(keysym, modifiers).value_or("");
    return {"keys-" + trigger, trigger};
}

bool PortalShortcuts::grab(std::uint32_t keysym, std::uint16_t modifiers) {
    const std::optional<std::string> trigger = triggerFor(keysym, modifiers);
    if (!trigger) {
        return false;
    }
    Shortcut shortcut = shortcutFor(keysym, modifiers);
    if (m_grabs.contains(shortcut.id)) {
        return true;
    }
    m_grabs[shortcut.id] = Grab{keysym, modifiers, *trigger, std::move(shortcut.description)};
    bind();
    return true;
}

void PortalShortcuts::ungrab(std::uint32_t keysym, std::uint16_t modifiers) {
    // The portal has no unbinding: the desktop keeps listing the shortcut, and its
    // presses are ignored from now on.
    m_grabs.erase(shortcutFor(keysym, modifiers).id);
}

void PortalShortcuts::setUnboundHandler(UnboundHandler onUnbound) {
    m_onUnbound = std::move(onUnbound);
}

void PortalShortcuts::request(const QString& method, QList<QVariant> arguments,
                              std::function<void(uint, const QVariantMap&)> onAnswer) {
    QDBusConnection bus(m_connectionName);
    const QString token = newToken();
    QVariantMap options = arguments.last().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.last() = options;
    // The portal answers on the request path it derives from our name and the token
    // (all versions that have GlobalShortcuts do): subscribed before the call, so an
    // answer that comes at once is not missed.
    auto* pending =
        new PortalShortcutsRequest(this, m_connectionName, requestPath(bus, token), onAnswer);
    if (!pending->subscribe()) {
        pending->finish(2, {});
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kShortcuts, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), pending);
    connect(watcher, &QDBusPendingCallWatcher::finished, pending,
            [pending, method](QDBusPendingCallWatcher* call) {
                if (call->isError()) {
                    qCWarning(lcBackendsPortal, "The desktop's shortcut portal refused %s: %s",
                              qPrintable(method), qPrintable(call->error().message()));
                    pending->finish(2, {});
                }
                call->deleteLater();
            });
}

QVariant PortalShortcuts::shortcutList() const {
    QList<ShortcutEntry> shortcuts;
    for (const auto& [id, grab] : m_grabs) {
        shortcuts.push_back(
            {QString::fromStdString(id),
             {{QStringLiteral("description"), QString::fromStdString(grab.description)},
              {QStringLiteral("preferred_trigger"), QString::fromStdString(grab.trigger)}}});
    }
    return QVariant::fromValue(shortcuts);
}

void PortalShortcuts::createSession() {
    m_creating = true;
    request(QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("session_handle_token"), kSessionToken},
                         {QStringLiteral("shortcuts"), shortcutList()}}},
            [this](uint code, const QVariantMap& results) {
                m_creating = false;
                const QVariant handle = results.value(QStringLiteral("session_handle"));
                const QString session = handle.canConvert<QDBusObjectPath>()
                                            ? qvariant_cast<QDBusObjectPath>(handle).path()
                                            : handle.toString();
                if (code != 0 || session.isEmpty()) {
                    qCWarning(lcBackendsPortal,
                              "The desktop's shortcut portal opened no session (answer %u).", code);
                    settle({});
                    return;
                }
                m_session = session;
                // Plasma 5.27 binds what the options carry and says so here; a portal
                // that follows the documented interface lists nothing yet.
                const std::set<std::string> bound = listedShortcuts(results);
                for (const auto& grab : m_grabs) {
                    if (!bound.contains(grab.first)) {
                        bind();
                        return;
                    }
                }
                settle(bound);
            });
}

void PortalShortcuts::bind() {
    if (m_grabs.empty()) {
        return;
    }
    if (m_session.isEmpty()) {
        // A session that could not be had is asked for again with the next grab.
        if (!m_creating) {
            createSession();
        }
        return;
    }
    if (m_binding) {
        m_bindAgain = true;
        return;
    }
    m_binding = true;
    // The desktop may show a dialog first; nothing waits for it.
    request(
        QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(m_session)), shortcutList(), QString(), QVariantMap()},
        [this](uint code, const QVariantMap& results) {
            m_binding = false;
            if (m_bindAgain) {
                // The answer to the binding that follows is the one that counts.
                m_bindAgain = false;
                bind();
                return;
            }
            if (code != 0) {
                qCWarning(lcBackendsPortal, "The desktop did not bind our shortcuts (answer %u).",
                          code);
            }
            settle(code == 0 ? listedShortcuts(results) : std::set<std::string>{});
        });
}

void PortalShortcuts::settle(const std::set<std::string>& bound) {
    qCInfo(lcBackendsPortal, "the desktop bound %zu of our %zu shortcuts", bound.size(),
           m_grabs.size());
    std::vector<std::pair<std::uint32_t, std::uint16_t>> unbound;
    for (auto& [id, grab] : m_grabs) {
        if (bound.contains(id)) {
            grab.unboundSaid = false;
        } else if (!grab.unboundSaid) {
            grab.unboundSaid = true;
            unbound.emplace_back(grab.keysym, grab.modifiers);
        }
    }
    if (unbound.empty()) {
        return;
    }
    qCInfo(lcBackendsPortal, "The desktop bound %zu of our shortcuts to no key.", unbound.size());
    // A copy: the handler may end a grab, or the grabber.
    const UnboundHandler onUnbound = m_onUnbound;
    if (!onUnbound) {
        return;
    }
    for (const auto& [keysym, modifiers] : unbound) {
        onUnbound(keysym, modifiers);
    }
}

void PortalShortcuts::onActivated(const QDBusObjectPath& session, const QString& shortcutID,
                                  qulonglong, const QVariantMap&) {
    if (m_session.isEmpty() || session.path() != m_session) {
        return;
    }
    const auto found = m_grabs.find(shortcutID.toStdString());
    if (found == m_grabs.end()) {
        return;
    }
    // Copies: the handler may end the grab.
    const PressHandler onPress = m_onPress;
    const std::uint32_t keysym = found->second.keysym;
    const std::uint16_t modifiers = found->second.modifiers;
    if (onPress) {
        onPress(keysym, modifiers);
    }
}

} // namespace zin

#include "PortalShortcuts.moc"
