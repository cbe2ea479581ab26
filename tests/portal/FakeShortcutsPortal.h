// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A stand-in for the desktop portal on the test's private session bus: it owns
// org.freedesktop.portal.Desktop and, when asked to, offers the GlobalShortcuts
// interface (its version, CreateSession and BindShortcuts answered at once with
// Response, and Activated sent on request). How it binds is chosen (Binding): as the
// portal's documented interface has it, as Plasma 5.27 does, or not at all. It runs on a
// thread and a bus connection of its own, so the code under test may make blocking calls
// to it from the main thread.

#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

class QDBusVirtualObject;
class QObject;
class QThread;

namespace zin::test {

class FakeShortcutsPortal {
public:
    struct Shortcut {
        QString id;
        QVariantMap properties;
    };
    struct Binding {
        QString session;
        QString parentWindow;
        std::vector<Shortcut> shortcuts;
    };
    struct Session {
        QString path;
        // The `shortcuts` of CreateSession's options.
        std::vector<Shortcut> shortcuts;
    };

    // What the answers say is bound: `shortcuts` of each answer lists the bound ones,
    // each with its description and a trigger_description.
    enum class Behaviour {
        // The documented interface: CreateSession binds nothing and lists nothing;
        // BindShortcuts binds what it is given and lists it.
        bindsWhatIsAsked,
        // Plasma 5.27: CreateSession binds the shortcuts of its options and lists them;
        // BindShortcuts binds nothing and lists what the session has.
        bindsWithTheSession,
        // CreateSession lists nothing; BindShortcuts answers 0 and lists nothing.
        bindsNothing,
        // CreateSession lists nothing; BindShortcuts answers 1 (the user said no).
        refusesToBind,
    };

    // Owns the portal's name; with `offersShortcuts` false it is a portal without the
    // GlobalShortcuts interface (every call and property of it unknown).
    explicit FakeShortcutsPortal(bool offersShortcuts,
                                 Behaviour behaviour = Behaviour::bindsWhatIsAsked);
    ~FakeShortcutsPortal();
    FakeShortcutsPortal(const FakeShortcutsPortal&) = delete;
    FakeShortcutsPortal& operator=(const FakeShortcutsPortal&) = delete;

    // The sessions created and the BindShortcuts calls received so far, in order.
    std::vector<QString> sessions() const;
    std::vector<Session> createdSessions() const;
    std::vector<Binding> bindings() const;

    // How the answers from now on bind.
    void setBehaviour(Behaviour behaviour);

    // Sends Activated(session, id) as a press of the desktop would.
    void activate(const QString& session, const QString& id);

    // Called by the bus object, on whichever thread QtDBus picks.
    struct State {
        bool offersShortcuts = false;
        mutable std::mutex lock;
        Behaviour behaviour = Behaviour::bindsWhatIsAsked;
        std::vector<Session> sessions;
        std::vector<Binding> bindings;
    };

private:
    void stop();

    QString m_connectionName;
    std::shared_ptr<State> m_state;
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;           // lives on m_thread
    QDBusVirtualObject* m_object = nullptr; // made and deleted on m_thread
};

} // namespace zin::test
