// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zin {

// One running copy per desktop session: the first copy owns a well-known name on the
// session bus (the application's bundle identifier); a later copy finds it taken, asks
// the running one to come forward and leaves. `zinplio --toggle-recording` reaches the
// running copy the same way (toggleRecording()).
//
// Threads: main thread. The name and the object are released when this is destroyed
// (and by the bus when the process ends).
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "zin.plio.Instance")

public:
    // `busName` is the name to own; `onActivate` runs on the main thread each time
    // another copy asks this one to come forward, `onToggle` each time one asks it to
    // start or stop a recording (queued after the request has been answered, so what it
    // opens never keeps the asking process waiting).
    SingleInstance(QString busName, std::function<void()> onActivate,
                   std::function<void()> onToggle = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Tries to own the name (never queued behind its owner, never taking it over).
    // True when this copy owns it now, and also when there is no session bus to ask
    // (nothing can tell then). False when another process owns it: that copy has been
    // asked to come forward (waiting at most a second for its answer).
    bool claim();

    // Asks the copy owning `busName` to toggle the recording, waiting at most two
    // seconds for its answer. None when the request was delivered; else why not (no
    // session bus, no copy owns the name, the copy did not answer).
    static std::optional<QString> toggleRecording(const QString& busName);

public slots:
    // Called over the bus by a later copy.
    Q_SCRIPTABLE void Activate();
    // Called over the bus by `zinplio --toggle-recording`.
    Q_SCRIPTABLE void ToggleRecording();

private:
    QString m_busName;
    std::function<void()> m_onActivate;
    std::function<void()> m_onToggle;
    bool m_owned = false;
};

} // namespace zin
