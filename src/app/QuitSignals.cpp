// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zin {

namespace {

constexpr std::array<int, 3> quitSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, read by the handler on whichever thread the signal lands.
std::atomic<int> g_writeEnd{-1};

extern "C" void onQuitSignal(int signal) {
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // Non-blocking: a full pipe already holds a quit request.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void restoreDefaults() {
    for (int signal : quitSignals) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

std::unique_ptr<QuitSignals> QuitSignals::install(QObject* parent) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    std::unique_ptr<QuitSignals> quit(new QuitSignals(fds[0], fds[1], parent));
    g_writeEnd.store(fds[1]);
    for (int signal : quitSignals) {
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        // Restarted calls: a signal must not make a blocking call elsewhere fail.
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) != 0) {
            return nullptr; // the destructor puts the defaults back
        }
    }
    return quit;
}

QuitSignals::QuitSignals(int readEnd, int writeEnd, QObject* parent)
    : QObject(parent)
    , m_readEnd(readEnd)
    , m_writeEnd(writeEnd) {
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);
}

QuitSignals::~QuitSignals() {
    restoreDefaults();
    g_writeEnd.store(-1);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_readEnd);
    ::close(m_writeEnd);
}

void QuitSignals::drain() {
    unsigned char byte = 0;
    bool any = false;
    while (::read(m_readEnd, &byte, 1) == 1) {
        any = true;
        emit received(byte);
    }
    if (any) {
        QCoreApplication::quit();
    }
}

} // namespace zin
