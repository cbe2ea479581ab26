// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/KeyGrabber.h"

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zin {

// KeyGrabber on Wayland desktops that offer the GlobalShortcuts portal (KDE Plasma does):
// the desktop, not this process, owns the keys. We name each combination we want as a
// shortcut of one portal session, with the combination as its preferred trigger; the
// desktop may ask the user (its own dialog) and may bind it to other keys, or to none,
// and says so later. Each press of the bound keys comes back as the portal's
// `Activated` signal for the session and the shortcut's name.
//
// The session is opened with the first grab, under the same token at every launch (the
// name under which Plasma keeps its shortcuts), and the shortcuts go to the portal both
// ways: in CreateSession's options (`shortcuts`, which is all Plasma 5.27 reads: its
// BindShortcuts binds nothing and answers with the shortcuts the session already has)
// and then through BindShortcuts, as the portal's documented interface has it. When the
// session's answer already lists every shortcut, BindShortcuts is not called: on Plasma
// 5.27 it would open System Settings at each launch.
//
// Everything runs without waiting on the main thread: grab() only asks, and answers
// true for any combination the portal can name (see triggerFor); the session and the
// binding follow when the portal answers. A combination the final answer does not list
// (or a refused session or binding) is bound to no key: the unbound handler hears of it
// once, and the combination stays silent (the user can still bind
// `zinplio --toggle-recording` in the desktop's settings).
//
// The exchange runs on a bus connection of its own, opened on the main thread, since
// QtDBus delivers a connection's signals through the event loop of the thread that
// opened it. Destroying the grabber closes the session and the connection.
class PortalShortcuts final : public QObject, public KeyGrabber {
    Q_OBJECT

public:
    // The GlobalShortcuts portal's version, or none when the session bus has no portal
    // or the portal has no GlobalShortcuts interface (a blocking call of at most
    // `timeout`).
    static std::optional<std::uint32_t>
    query(std::chrono::milliseconds timeout = std::chrono::seconds(3));

    // Main thread, with an application object. Starts a session of the portal (whose
    // version the caller has checked); none when the session bus cannot be reached.
    static std::unique_ptr<PortalShortcuts> open(PressHandler onPress);
    ~PortalShortcuts() override;

    bool grab(std::uint32_t keysym, std::uint16_t modifiers) override;
    void ungrab(std::uint32_t keysym, std::uint16_t modifiers) override;
    void setUnboundHandler(UnboundHandler onUnbound) override;

    // A combination in the portal's trigger notation ("CTRL+ALT+r": the modifiers, then
    // the key's XKB name), or none for a key or modifier it cannot name.
    static std::optional<std::string> triggerFor(std::uint32_t keysym, std::uint16_t modifiers);

    // The shortcut's name and description the portal gets for a combination.
    struct Shortcut {
        std::string id;
        std::string description;
    };
    static Shortcut shortcutFor(std::uint32_t keysym, std::uint16_t modifiers);

    // The portal's Activated signal (a public slot: QtDBus calls no other kind).
public slots:
    void onActivated(const QDBusObjectPath& session, const QString& shortcutID,
                     qulonglong timestamp, const QVariantMap& options);

private:
    struct Grab {
        std::uint32_t keysym = 0;
        std::uint16_t modifiers = 0;
        std::string trigger;
        std::string description;
        // The unbound handler has heard that the desktop bound this one to no key.
        bool unboundSaid = false;
    };

    PortalShortcuts(QString connectionName, PressHandler onPress);
    // Calls `method` of the portal with `arguments`, whose options (the last argument)
    // get a fresh handle_token; `onAnswer` gets the Response's code and results, or
    // code 2 when the call itself fails.
    void request(const QString& method, QList<QVariant> arguments,
                 std::function<void(uint, const QVariantMap&)> onAnswer);
    // Opens the session with every live combination in its options.
    void createSession();
    // Sends every live combination to the portal, unless a binding is on its way (then
    // it is sent again once that one is answered).
    void bind();
    // Every live combination as the portal's a(sa{sv}).
    QVariant shortcutList() const;
    // The portal's last word on the bindings: each live combination missing from
    // `bound` (shortcut names) is bound to no key, which the unbound handler hears once.
    void settle(const std::set<std::string>& bound);

    QString m_connectionName;
    PressHandler m_onPress;
    UnboundHandler m_onUnbound;
    QString m_session;
    bool m_creating = false;
    bool m_binding = false;
    bool m_bindAgain = false;
    // Shortcut name -> the combination it stands for.
    std::map<std::string, Grab> m_grabs;
};

} // namespace zin
