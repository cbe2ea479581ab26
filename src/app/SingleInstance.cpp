// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <utility>

namespace zin {

namespace {

// Lets copies of the program reach each other over the session bus. claim() settles which copy
// stays; a copy that loses, and toggleRecording(), send method calls to the object the owner
// exported. The bus delivers them to Activate() and ToggleRecording(), which run the callbacks
// given at construction. Both ends use the path and interface name below, and the interface must
// stay equal to the class's D-Bus Q_CLASSINFO, or calls no longer find their slot.
const QString objectPath = QStringLiteral("/zin/plio/Instance");
const QString interfaceName = QStringLiteral("zin.plio.Instance");

} // namespace

SingleInstance::SingleInstance(QString busName, std::function<void()> onActivate,
                               std::function<void()> onToggle, QObject* parent)
    : QObject(parent)
    , m_busName(std::move(busName))
    , m_onActivate(std::move(onActivate))
    , m_onToggle(std::move(onToggle)) {}

SingleInstance::~SingleInstance() {
    // Stays false when claim() found no bus, got no valid reply or lost the name; claim() has then
    // withdrawn any exported object itself, so nothing is left to release.
    if (m_owned) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(objectPath);
        if (QDBusConnectionInterface* daemon = bus.interface()) {
            daemon->unregisterService(m_busName);
        }
    }
}

bool SingleInstance::claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (daemon == nullptr) {
        return true;
    }
    // The object first, so a later copy's request finds it as soon as the name is ours.
    const bool exported =
        bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    // Without queueing, a taken name is refused at once, so this copy cannot become the owner
    // later, after it has already decided to leave.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        daemon->registerService(m_busName, QDBusConnectionInterface::DontQueueService,
                                QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        // The bus did not answer: nothing shows another copy, so this one runs.
        if (exported) {
            bus.unregisterObject(objectPath);
        }
        return true;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owned = true;
        return true;
    }
    if (exported) {
        bus.unregisterObject(objectPath);
    }
    // Waited for (briefly): this process ends right after, and a message still queued
    // would go with it.
    bus.call(QDBusMessage::createMethodCall(m_busName, objectPath, interfaceName,
                                            QStringLiteral("Activate")),
             QDBus::Block, 1000);
    return false;
}

// Runs the callback before the reply goes out, so a slow one keeps the later copy waiting in
// claim(), up to its 1000 ms.
void SingleInstance::Activate() {
    if (m_onActivate) {
        m_onActivate();
    }
}

void SingleInstance::ToggleRecording() {
    // The call still returns normally here, so the asking process sees a delivered request
    // although nothing was toggled.
    if (!m_onToggle) {
        return;
    }
    // A start may end in a modal alert: answer first, then act.
    QMetaObject::invokeMethod(
        this, [this] { m_onToggle(); }, Qt::QueuedConnection);
}

std::optional<QString> SingleInstance::toggleRecording(const QString& busName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (daemon == nullptr) {
        return QStringLiteral("there is no session bus to reach ZinPlio through");
    }
    // Asked separately so that a missing copy gets its own message instead of the bus's error
    // text.
    const QDBusReply<bool> owned = daemon->isServiceRegistered(busName);
    if (!owned.isValid() || !owned.value()) {
        return QStringLiteral("ZinPlio is not running");
    }
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(busName, objectPath, interfaceName,
                                                QStringLiteral("ToggleRecording")),
                 QDBus::Block, 2000);
    // An owner that quits after the check above, or stays silent for 2000 ms, also ends here:
    // QtDBus reports both as error messages.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return QStringLiteral("ZinPlio did not take the request: %1").arg(reply.errorMessage());
    }
    return std::nullopt;
}

} // namespace zin
