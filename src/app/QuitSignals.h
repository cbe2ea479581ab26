// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace zin {

// Turns SIGTERM, SIGINT and SIGHUP (logout, `kill`, Ctrl-C in a terminal) into an
// ordinary QCoreApplication::quit(), so the end of the event loop runs as after the
// Quit item: the termination stop finishes a running recording's files.
//
// The handlers only write the signal's number into a pipe (the one thing a handler may
// safely do); a socket notifier on the main thread reads it there. Handlers, unlike a
// blocked signal mask, are not inherited by the programs the application starts.
// A signal that arrives before the event loop runs waits in the pipe until it does.
//
// Threads: create and destroy on the main thread, after the application object; one
// instance at a time. Destroying it puts the default actions back.
class QuitSignals final : public QObject {
    Q_OBJECT

public:
    // None when the pipe cannot be made or a handler cannot be installed (the signals
    // then keep their default action).
    static std::unique_ptr<QuitSignals> install(QObject* parent = nullptr);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

signals:
    // One of the signals arrived; quit() is asked for right after.
    void received(int signal);

private:
    QuitSignals(int readEnd, int writeEnd, QObject* parent);
    void drain();

    int m_readEnd;
    int m_writeEnd;
    QSocketNotifier* m_notifier = nullptr; // child of this object
};

} // namespace zin
