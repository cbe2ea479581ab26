// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications through the real session bus and notification daemon, and
// the sound that stands in for a refused notification, heard on the sound server.
#include "desktop/Notify.h"

#include "capture/source/OwnPlayback.h"
#include "desktop/SoundTheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace zin {
namespace {

namespace fs = std::filesystem;

// Checks what happens to a notification after Notify::send returns, and that a theme sound really
// reaches the sound server. Delivery is read from outside: BusMonitor collects dbus-monitor's
// output, and the test pairs its calls with the daemon's replies. Refusals come from
// RefusingDaemon, registered on a connection of its own, with counting callbacks in place of the
// sound. Answers arrive asynchronously, so pumpUntil must run the event loop before the counters
// mean anything. The sound test records a sink's monitor and measures the power of a known tone.
#define REQUIRE_SESSION_BUS()                                                                      \
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))                                                  \
    FAIL() << "run inside scripts/virtual-desktop.sh (make test does)"

// Runs the event loop until `done` holds or `limitMs` passed; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns at once without
    // handling any event. The short sleep keeps the wait from spinning.
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Asks once more, so a condition met during the last pass still counts. `done` therefore runs
    // repeatedly and must give a right answer each time, rather than add to what an earlier call
    // collected.
    return done();
}

// One message as dbus-monitor prints it: the header line and its argument lines.
struct Seen {
    std::string header;
    // One entry per printed line, not per D-Bus argument: an array takes several lines. The first
    // five arguments of Notify are simple values, so indexes 0 to 4 match them.
    std::vector<std::string> args;

    std::string field(const std::string& name) const {
        // The leading space matters: a search for "serial" must not stop inside "reply_serial=".
        const auto at = header.find(" " + name + "=");
        if (at == std::string::npos) {
            return {};
        }
        // Skips the space, the name and the equals sign: for "serial" that is 6 + 2 characters.
        // The value runs to the next space or semicolon, or to the end of the line if neither
        // follows, as substr cuts an overlong count.
        const auto begin = at + name.size() + 2;
        return header.substr(begin, header.find_first_of(" ;", begin) - begin);
    }
};

// Watches the session bus with dbus-monitor (the bus's own monitoring interface): every
// Notify call, every method return and error, and this test's probe signal.
class BusMonitor {
public:
    BusMonitor() {
        // Calls can be narrowed by interface, but replies and errors carry none, so all of those
        // are watched and the tests pick out their own.
        m_process.start(
            "dbus-monitor",
            {"--session", "type='method_call',interface='org.freedesktop.Notifications'",
             "type='method_return'", "type='error'", "type='signal',path='/org/zinplio/Probe'"});
        EXPECT_TRUE(m_process.waitForStarted(5000));
        // Monitoring has begun once a probe sent now comes back.
        QDBusConnection bus = QDBusConnection::sessionBus();
        const bool ready = pumpUntil([&] {
            // Sent again on each pass, because a ping that goes out before the monitor is attached
            // is never shown.
            bus.send(QDBusMessage::createSignal("/org/zinplio/Probe", "org.zinplio.Probe", "Ping"));
            return std::any_of(messages().begin(), messages().end(), [](const Seen& m) {
                return m.header.find("/org/zinplio/Probe") != std::string::npos;
            });
        });
        EXPECT_TRUE(ready) << "dbus-monitor never showed the probe";
    }
    ~BusMonitor() {
        m_process.kill();
        // Lets the child end before m_process is destroyed.
        m_process.waitForFinished(3000);
    }

    // Everything printed so far, parsed.
    const std::vector<Seen>& messages() {
        // The raw text is kept and parsed afresh on each call, so a line cut off by one read is
        // completed by the next. The returned reference shows new content after another call, and
        // its elements do not survive that call.
        m_text += m_process.readAllStandardOutput().toStdString();
        m_seen.clear();
        std::size_t start = 0;
        while (start < m_text.size()) {
            const auto end = m_text.find('\n', start);
            if (end == std::string::npos) {
                break; // an unfinished line
            }
            const std::string line = m_text.substr(start, end - start);
            start = end + 1;
            // A header starts in the first column and its arguments are indented, so this one
            // character decides whether a line opens a message or belongs to the latest one.
            if (!line.empty() && line[0] != ' ') {
                m_seen.push_back({line, {}});
            } else if (!m_seen.empty()) {
                m_seen.back().args.push_back(line.substr(line.find_first_not_of(' ')));
            }
        }
        return m_seen;
    }

private:
    QProcess m_process;
    std::string m_text;
    std::vector<Seen> m_seen;
};

TEST(NotifyTest, TwoIdenticalNotificationsAreBothDeliveredAsNewOnes) {
    // FAIL() in the macro returns from the enclosing function, so the rest of the test does not
    // run without a bus.
    REQUIRE_SESSION_BUS();
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    BusMonitor monitor;
    // The process id keeps this run's notifications apart from others with the same wording on the
    // bus.
    const std::string title = "Đã xuất video " + std::to_string(QCoreApplication::applicationPid());
    const std::string body = "ZinPlio 2026-12-16 09.30.00.mp4";

    Notify::send(title, body, false);
    Notify::send(title, body, false);

    // Our two Notify calls, and the daemon's answers to them.
    const std::string me = bus.baseService().toStdString();
    std::vector<Seen> calls;
    std::vector<std::string> ids;
    pumpUntil([&] {
        // Both lists are rebuilt on each pass because messages() returns everything since the
        // start; keeping them would count the same call twice.
        calls.clear();
        ids.clear();
        const auto& seen = monitor.messages();
        for (const Seen& m : seen) {
            // The size check guards the index below and those used after the wait. A call whose
            // arguments have only partly arrived is skipped now and found on a later pass.
            if (m.header.rfind("method call", 0) == 0 && m.field("sender") == me &&
                m.field("member") == "Notify" && m.args.size() >= 5 &&
                m.args[3] == "string \"" + title + "\"") {
                calls.push_back(m);
            }
        }
        for (const Seen& call : calls) {
            for (const Seen& m : seen) {
                // A reply names the serial of the call it answers. Serials are counted per
                // connection, so the destination must match as well.
                if (m.header.rfind("method return", 0) == 0 &&
                    m.field("reply_serial") == call.field("serial") &&
                    m.field("destination") == me && !m.args.empty()) {
                    ids.push_back(m.args[0]);
                }
            }
        }
        // The result of the wait is not used: on a timeout the size assertions below fail and say
        // which half is absent.
        return calls.size() >= 2 && ids.size() >= 2;
    });
    ASSERT_EQ(calls.size(), 2u);
    for (const Seen& call : calls) {
        EXPECT_EQ(call.field("destination"), "org.freedesktop.Notifications");
        EXPECT_EQ(call.args[0], "string \"ZinPlio\"");
        EXPECT_EQ(call.args[1], "uint32 0") << "a notification must not replace an earlier one";
        EXPECT_EQ(call.args[4], "string \"" + body + "\"");
    }
    ASSERT_EQ(ids.size(), 2u) << "the daemon did not answer both";
    EXPECT_NE(ids[0], ids[1]);
    for (const std::string& id : ids) {
        // rfind with position 0 tests for a prefix. Zero is not a valid notification id, so the
        // next check rules it out.
        EXPECT_EQ(id.rfind("uint32 ", 0), 0u) << id;
        EXPECT_NE(id, "uint32 0");
    }

    // Leave the daemon's screen as it was.
    QDBusInterface daemon("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                          "org.freedesktop.Notifications", bus);
    for (const std::string& id : ids) {
        // Drops the seven characters of "uint32 ", so "uint32 12" gives 12. The cast makes Qt send
        // an unsigned 32-bit value, the type this method takes.
        daemon.call("CloseNotification", uint(std::stoul(id.substr(7))));
    }
}

// A notification service that refuses every notification.
class RefusingDaemon : public QDBusVirtualObject {
public:
    int calls = 0;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Counts any message to the registered path, whatever its method, so the tests can tell
        // how many sends arrived.
        ++calls;
        connection.send(message.createErrorReply("org.freedesktop.Notifications.Error.Refused",
                                                 "notifications are turned off"));
        // Tells Qt the message has been dealt with, so it sends no error reply of its own.
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

TEST(NotifyTest, ARefusedNotificationPlaysTheSoundOnlyWhenOneWasAsked) {
    REQUIRE_SESSION_BUS();
    // The refuser has a named connection of its own, so a send from sessionBus() goes to it as to
    // another client of the bus.
    QDBusConnection daemonBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "refuser");
    ASSERT_TRUE(daemonBus.isConnected());
    const QString service =
        "org.zinplio.test.Refuser" + QString::number(QCoreApplication::applicationPid());
    ASSERT_TRUE(daemonBus.registerService(service));
    RefusingDaemon daemon;
    ASSERT_TRUE(daemonBus.registerVirtualObject("/org/freedesktop/Notifications", &daemon));
    QDBusConnection noBus = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nobus");
    ASSERT_FALSE(noBus.isConnected());

    struct Route {
        const char* what;
        QDBusConnection bus;
        QString service;
    };
    // Three ways to fail: a service that answers with an error, a name nobody owns, and a
    // connection that was never made. All of them must end in the same fallback.
    const Route routes[] = {
        {"refusing daemon", QDBusConnection::sessionBus(), service},
        {"no such service", QDBusConnection::sessionBus(), "org.zinplio.test.NoNotifications"},
        {"no bus", noBus, "org.freedesktop.Notifications"},
    };
    struct Heard {
        int silent = 0;
        int played = 0;
        bool onMainThread = false;
    };
    std::vector<Heard> heard(std::size(routes)); // outlives every callback
    for (std::size_t i = 0; i < std::size(routes); ++i) {
        const Route& route = routes[i];
        // Both callbacks keep this reference. The vector has its full size from the start and
        // never grows, so the element does not move.
        Heard& h = heard[i];
        // The silent one goes first: once the second one's sound has played, the first
        // one's answer has been handled too.
        EXPECT_NO_THROW(Notify::send(route.bus, route.service, "Đã xuất video", "a.mp4", false,
                                     [&h] { ++h.silent; }));
        EXPECT_NO_THROW(
            Notify::send(route.bus, route.service, "Đã xuất video", "b.mp4", true, [&h] {
                ++h.played;
                h.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            }));
        // Nothing waits for the bus inside send.
        EXPECT_EQ(h.played, 0) << route.what;
        EXPECT_TRUE(pumpUntil([&h] { return h.played > 0; })) << route.what;
        // One more pass after the first sound gives a repeated callback the chance to show up as a
        // count of 2.
        QCoreApplication::processEvents();
        EXPECT_EQ(h.played, 1) << route.what;
        EXPECT_EQ(h.silent, 0) << route.what;
        EXPECT_TRUE(h.onMainThread) << route.what;
    }
    // Just the first route reaches this daemon, once for the silent send and once for the one with
    // sound.
    EXPECT_EQ(daemon.calls, 2);
    // The daemon is a local object, so it is taken off the bus before it goes out of scope.
    daemonBus.unregisterObject("/org/freedesktop/Notifications");
    daemonBus.unregisterService(service);
    QDBusConnection::disconnectFromBus("refuser");
    QDBusConnection::disconnectFromBus("nobus");
}

// While a recording takes the computer's sound, a notification asks the daemon for no
// sound and a refused one plays none of ours; once the hold ends, the sound is back.
TEST(NotifyTest, NoSoundIsAskedOrPlayedWhileOurOwnSoundIsHeld) {
    REQUIRE_SESSION_BUS();
    QDBusConnection daemonBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "refuser-held");
    ASSERT_TRUE(daemonBus.isConnected());
    const QString service =
        "org.zinplio.test.HeldRefuser" + QString::number(QCoreApplication::applicationPid());
    ASSERT_TRUE(daemonBus.registerService(service));
    RefusingDaemon daemon;
    ASSERT_TRUE(daemonBus.registerVirtualObject("/org/freedesktop/Notifications", &daemon));
    static int heldPlayed = 0; // outlive the callbacks whatever happens
    static int freePlayed = 0;
    {
        // The hold spans only the call to send, and events are not pumped until it has ended. A
        // silent refusal therefore shows that the hold in force at the time of sending is what
        // counts.
        OwnPlayback::Hold hold;
        Notify::send(QDBusConnection::sessionBus(), service, "Đã xuất video", "held.mp4", true,
                     [] { ++heldPlayed; });
    }
    // The daemon answers in order: once the second refusal's sound has played, the
    // first refusal has been handled too.
    Notify::send(QDBusConnection::sessionBus(), service, "Đã xuất video", "free.mp4", true,
                 [] { ++freePlayed; });
    EXPECT_TRUE(pumpUntil([] { return freePlayed > 0; }));
    QCoreApplication::processEvents();
    // Both sends reached the daemon, so the missing sound below is not due to a notification that
    // was never sent.
    EXPECT_EQ(daemon.calls, 2);
    EXPECT_EQ(heldPlayed, 0) << "a sound of ours played while the computer's sound was taken";
    EXPECT_EQ(freePlayed, 1);
    daemonBus.unregisterObject("/org/freedesktop/Notifications");
    daemonBus.unregisterService(service);
    QDBusConnection::disconnectFromBus("refuser-held");
}

TEST(NotifyTest, ADeliveredNotificationPlaysNoFallbackSound) {
    REQUIRE_SESSION_BUS();
    static int played = 0; // outlives the callback whatever happens
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notify::send(bus, "org.freedesktop.Notifications", "Đã xuất video", "c.mp4", true,
                 [] { ++played; });
    // The daemon answers in order: once this call returns, the Notify answer has reached
    // this connection, and handling the queued events handles it.
    QDBusInterface daemon("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                          "org.freedesktop.Notifications", bus);
    const QDBusMessage info = daemon.call("GetServerInformation");
    ASSERT_EQ(info.type(), QDBusMessage::ReplyMessage) << info.errorMessage().toStdString();
    // Handling one event may queue another, so a single pass might miss a late callback.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(played, 0);
}

// Mono 16-bit PCM WAV of a sine tone.
void writeToneWav(const fs::path& path, double hz, double seconds) {
    const int rate = 48000;
    // At 48000 frames a second, 1.5 seconds make 72000 frames, or 144000 bytes of two-byte
    // samples.
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    std::ofstream out(path, std::ios::binary);
    // Writes the value as it lies in memory, which on a little-endian machine is the byte order
    // RIFF uses.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and 8 of
    // the data chunk's header, then the samples. For 72000 frames that is 144036.
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A peak of 12000 stays well inside the 16-bit range. The second cast keeps the bit
        // pattern of negative samples: -12000 is written as 53536.
        u16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * i / rate))));
    }
}

// Goertzel's algorithm: a two-value recurrence that yields the power at one frequency without a
// full Fourier transform. Dividing by n squared makes the result independent of block length; a
// steady sine of amplitude A gives about A²/4. The block must not be empty, or the division is
// 0/0.
double tonePower(const std::vector<float>& x, double hz, double rate) {
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = double(x.size());
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}

// Lets unique_ptr close the recording stream on each way out of the test, including a failed
// ASSERT. unique_ptr does not call it for null.
struct SimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

TEST(SoundThemeTest, TheThemesCompletionSoundIsPlayedOnTheSoundServer) {
    if (!std::getenv("PULSE_SERVER")) {
        FAIL() << "run inside scripts/virtual-desktop.sh (make test does)";
    }
    // The user's own theme folder comes first in the search.
    const fs::path stereo =
        fs::path(std::getenv("XDG_DATA_HOME")) / "sounds" / "freedesktop" / "stereo";
    fs::create_directories(stereo);
    writeToneWav(stereo / "complete.wav", 1000, 1.5);

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr{};
    // The largest value leaves the buffer limit to the server. fragsize asks for pieces of 4800
    // floats, a tenth of a second, so data comes in small steps and not in one late lump.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 4800 * sizeof(float);
    int err = 0;
    // A monitor source carries what is played to its sink, so this stream hears the test's own
    // sound without a microphone.
    std::unique_ptr<pa_simple, SimpleFree> rec(
        pa_simple_new(nullptr, "zinplio-test", PA_STREAM_RECORD, "zin_null.monitor", "listen",
                      &spec, nullptr, &attr, &err));
    ASSERT_TRUE(rec) << pa_strerror(err);
    std::vector<float> block(4800);
    // The monitor's first data marks that it is listening.
    ASSERT_GE(pa_simple_read(rec.get(), block.data(), block.size() * sizeof(float), &err), 0);

    SoundTheme::play("complete");
    double best = 0;
    double other = 0;
    // Reads at most 60 blocks of 0.1 s, six seconds of sound, and stops at the first one loud
    // enough. The file's tone has an amplitude of 12000/32768, about 0.37, hence a power near
    // 0.034 at full volume, far above 1e-3.
    for (int b = 0; b < 60 && best < 1e-3; ++b) {
        ASSERT_GE(pa_simple_read(rec.get(), block.data(), block.size() * sizeof(float), &err), 0)
            << pa_strerror(err);
        const double power = tonePower(block, 1000, 48000);
        if (power > best) {
            best = power;
            // Taken from the same block as the best value, so the two powers describe the same
            // moment. In 0.1 s both 1000 Hz and 440 Hz complete whole cycles, 100 and 44, so a
            // steady tone at one barely shows at the other.
            other = tonePower(block, 440, 48000);
        }
    }
    EXPECT_GT(best, 1e-3) << "the tone never reached the default sink";
    // Noise or some other sound would raise both frequencies; a hundredfold gap points to the tone
    // written above.
    EXPECT_LT(other, best / 100);
    fs::remove(stereo / "complete.wav");
}

} // namespace
} // namespace zin
