// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>

namespace zin::test {

// Pointer and keyboard input for the headless mutter of the Wayland test desktop,
// through mutter's own remote-desktop service (no portal, no dialog). One session for a
// whole test: a fresh session's first click can be lost.
class MutterInput {
public:
    // Starts a remote-desktop session tied to a screen cast of the monitor `connector`
    // (needed for absolute pointer motion). Throws std::runtime_error when mutter does
    // not answer.
    explicit MutterInput(const QString& connector = QStringLiteral("Meta-0"));
    ~MutterInput();
    MutterInput(const MutterInput&) = delete;
    MutterInput& operator=(const MutterInput&) = delete;

    void moveTo(double x, double y);
    // BTN_LEFT, BTN_RIGHT, ... of linux/input-event-codes.h.
    void button(int code, bool pressed);
    void click(int code = 0x110);
    void key(unsigned keysym);
    // Moves in steps of about 1/60 s from (x0, y0) to (x1, y1) over `duration`.
    void glide(double x0, double y0, double x1, double y1, std::chrono::milliseconds duration);

private:
    QString m_session;
    QString m_castSession;
    QString m_stream;
};

} // namespace zin::test
