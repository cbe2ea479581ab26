// SPDX-License-Identifier: GPL-3.0-or-later
#include "wayland/MutterInput.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

#include <stdexcept>
#include <thread>

namespace zin::test {

namespace {

// Drives the pointer and keyboard of a running Mutter compositor over the session bus. The
// constructor opens a remote desktop session, ties a screen cast of one monitor to it and starts
// it; the paths it keeps are what the later input steps are addressed to. Setup calls block and
// throw on an error, while input steps are sent without waiting, and the pauses between them set
// their pace. The destructor stops the session.
const QString kRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");

// Waits up to ten seconds. Anything but a proper reply, a timeout included, becomes an exception
// naming the method, so callers go straight to the reply's arguments.
QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw std::runtime_error(("mutter: " + method + ": " + reply.errorMessage()).toStdString());
    }
    return reply;
}

// Sends without waiting for the answer: input steps keep their pace.
void send(const QString& path, const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        kRemoteDesktop, path, kRemoteDesktop + QStringLiteral(".Session"), method);
    message.setArguments(arguments);
    QDBusConnection::sessionBus().send(message);
}

} // namespace

MutterInput::MutterInput(const QString& connector) {
    m_session = qvariant_cast<QDBusObjectPath>(
                    call(kRemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                         kRemoteDesktop, QStringLiteral("CreateSession"))
                        .arguments()
                        .first())
                    .path();
    const QDBusMessage id =
        call(kRemoteDesktop, m_session, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"),
             {kRemoteDesktop + QStringLiteral(".Session"), QStringLiteral("SessionId")});
    // Properties.Get wraps its result in a D-Bus variant, which has to be opened before the text
    // inside can be read.
    const QString sessionID =
        qvariant_cast<QDBusVariant>(id.arguments().first()).variant().toString();
    // Passing the session id binds the cast to the remote desktop session, so that session must
    // exist first.
    m_castSession =
        qvariant_cast<QDBusObjectPath>(
            call(kScreenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), kScreenCast,
                 QStringLiteral("CreateSession"),
                 {QVariantMap{{QStringLiteral("remote-desktop-session-id"), sessionID}}})
                .arguments()
                .first())
            .path();
    // The uint matters: a plain 1 would travel as a signed D-Bus integer, a different type.
    m_stream = qvariant_cast<QDBusObjectPath>(
                   call(kScreenCast, m_castSession, kScreenCast + QStringLiteral(".Session"),
                        QStringLiteral("RecordMonitor"),
                        {connector, QVariantMap{{QStringLiteral("cursor-mode"), uint(1)}}})
                       .arguments()
                       .first())
                   .path();
    // Start comes after RecordMonitor so that the stream is already part of the session. The cast
    // gets no Start of its own.
    call(kRemoteDesktop, m_session, kRemoteDesktop + QStringLiteral(".Session"),
         QStringLiteral("Start"));
    // Absolute motion needs the stream to run; it does within a moment of the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

MutterInput::~MutterInput() {
    QDBusMessage stop = QDBusMessage::createMethodCall(kRemoteDesktop, m_session,
                                                       kRemoteDesktop + QStringLiteral(".Session"),
                                                       QStringLiteral("Stop"));
    // Sent directly rather than through call(), which throws: an exception leaving a destructor
    // would end the program. The reply is ignored.
    QDBusConnection::sessionBus().call(stop, QDBus::Block, 5000);
}

void MutterInput::moveTo(double x, double y) {
    // The position is relative to the recorded monitor's stream, which is why the stream's path
    // goes along.
    send(m_session, QStringLiteral("NotifyPointerMotionAbsolute"), {m_stream, x, y});
}

void MutterInput::button(int code, bool pressed) {
    send(m_session, QStringLiteral("NotifyPointerButton"), {code, pressed});
}

void MutterInput::click(int code) {
    button(code, true);
    // Holds the button for a moment between press and release; the calling thread sleeps
    // meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    button(code, false);
}

void MutterInput::key(unsigned keysym) {
    send(m_session, QStringLiteral("NotifyKeyboardKeysym"), {keysym, true});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    send(m_session, QStringLiteral("NotifyKeyboardKeysym"), {keysym, false});
}

void MutterInput::glide(double x0, double y0, double x1, double y1,
                        std::chrono::milliseconds duration) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + duration;
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
        // Progress comes from the clock, not from counting steps, so a late wake-up skips ahead
        // instead of stretching the glide. From x 100 to 300 over 400 ms, the step at 100 ms has f
        // = 0.25 and goes to 150.
        const double f = std::chrono::duration<double>(now - start) / duration;
        moveTo(x0 + (x1 - x0) * f, y0 + (y1 - y0) * f);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // The loop ends before f reaches 1, so this step lands exactly on the target. With a duration
    // of zero it is the only one sent.
    moveTo(x1, y1);
}

} // namespace zin::test
