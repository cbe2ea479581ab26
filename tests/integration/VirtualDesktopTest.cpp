// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual desktop that `make test` starts is the real thing: a managed X
// display, a sound server whose null sink can be heard on its monitor, a fake
// microphone, and a notification daemon on the session bus.
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Only the presence of the two variables is checked. A display or sound server that does not
// answer shows up later, as a failed connection in the test that needs it.
bool haveDesktop() {
    return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER");
}

// FAIL() returns from the enclosing function, so this belongs directly in a test body or another
// function returning void. Outside the desktop the tests fail instead of being skipped.
#define REQUIRE_DESKTOP()                                                                          \
    if (!haveDesktop())                                                                            \
    FAIL() << "run inside scripts/virtual-desktop.sh (make test does)"

// xcb_connect returns an object even when the connection fails, and that object has to be released
// with xcb_disconnect too, so the deleter needs no case for errors.
struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Waits for the server's answer. The 0 is only_if_exists, so an unknown name is created and gets a
// fresh atom; XCB_ATOM_NONE comes back only when there is no reply.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads the window ids stored in a property of the root window. The length 4096 counts 32-bit
// units, so at most 4096 windows are returned. A property that does not exist gives a reply of
// length zero and so an empty vector, the same result as a failed request.
std::vector<xcb_window_t> clientList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 4096),
                               nullptr),
        &std::free);
    if (!reply) {
        return {};
    }
    auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an id takes four, so 12 bytes make 3 windows. The vector copies
    // them, because `ids` points into the reply that is freed on return.
    return {ids, ids + xcb_get_property_value_length(reply.get()) / 4};
}

TEST(VirtualDesktop, NewWindowIsManagedByTheWindowManager) {
    REQUIRE_DESKTOP();
    Connection c(xcb_connect(nullptr, nullptr));
    // Has to stop the test here: a failed connection has no setup data from which to take the
    // screen.
    ASSERT_FALSE(xcb_connection_has_error(c.get()));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    EXPECT_EQ(screen->width_in_pixels, 1920);
    EXPECT_EQ(screen->height_in_pixels, 1080);

    xcb_window_t w = xcb_generate_id(c.get());
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 320, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char title[] = "zin-desktop-probe";
    // X properties carry a length and no terminator, so the final null is left out: 17 of the
    // array's 18 bytes are sent. The title is set before mapping, so the window manager finds it
    // when it first sees the window.
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    xcb_map_window(c.get(), w);
    xcb_flush(c.get());

    const xcb_atom_t list = internAtom(c.get(), "_NET_CLIENT_LIST");
    bool managed = false;
    // The window manager is a separate client and updates its list in its own time, so the list is
    // polled every 20 ms for up to 5 s. The steady clock keeps the deadline right if the system
    // time changes.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         !managed && std::chrono::steady_clock::now() < deadline;) {
        for (xcb_window_t id : clientList(c.get(), screen->root, list)) {
            managed = managed || id == w;
        }
        if (!managed) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(managed) << "window not listed in _NET_CLIENT_LIST";

    // The tray host owns the system-tray selection, so a tray icon has somewhere to live.
    const xcb_atom_t tray = internAtom(c.get(), "_NET_SYSTEM_TRAY_S0");
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), tray), nullptr),
        &std::free);
    ASSERT_TRUE(owner);
    EXPECT_NE(owner->owner, XCB_WINDOW_NONE);
}

// Energy of `hz` in a block of mono float samples (Goertzel), normalised per sample.
double tonePower(const float* x, size_t n, double hz, double rate) {
    // The recurrence needs just this coefficient, about 1.983 for 1000 Hz at 48000. A block of
    // 4800 samples holds 100 whole periods of 1000 Hz and 44 of 440 Hz, so neither tone leaks into
    // the measure of the other.
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // This is the squared magnitude of the tone's Fourier term. A sine of amplitude A gives
    // (A*n/2)^2, and dividing by n*n leaves A*A/4 whatever the block length: 0.5 gives 0.0625. `n`
    // must not be zero.
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(n * n);
}

struct PaSimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using Simple = std::unique_ptr<pa_simple, PaSimpleFree>;

// Returns null when the stream cannot be opened, after recording a test failure, so callers check
// the result and need not report it again. A null `device` selects the server's default.
Simple openStream(pa_stream_direction_t dir, const char* device, const char* name) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr{};
    // The value -1 leaves a buffer size to the server. Only `fragsize`, which applies to
    // recording, is set: 4800 floats, or 19200 bytes, match one block of listen().
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = 4800 * sizeof(float); // 100 ms
    int err = 0;
    Simple s(
        pa_simple_new(nullptr, "zinplio-test", dir, device, name, &spec, nullptr, &attr, &err));
    EXPECT_TRUE(s) << "pa_simple_new(" << (device ? device : "default")
                   << "): " << pa_strerror(err);
    return s;
}

// Reads `blocks` blocks of 100 ms from `device` and reports the strongest power of
// `hz` seen in any block, compared with `otherHz`.
struct Heard {
    double tone = 0;
    // Measured in the same block as `tone`, so the two can be compared; it is not the highest
    // value seen over all blocks.
    double other = 0;
};
// Stops early once a block reaches `enough`.
Heard listen(const char* device, double hz, double otherHz, int blocks, double enough) {
    Heard best;
    Simple rec = openStream(PA_STREAM_RECORD, device, "listen");
    if (!rec) {
        return best;
    }
    std::vector<float> block(4800);
    for (int b = 0; b < blocks; ++b) {
        int err = 0;
        // Blocks until the whole buffer is filled, so each pass takes about 100 ms of sound, and
        // 30 blocks listen for about 3 s.
        if (pa_simple_read(rec.get(), block.data(), block.size() * sizeof(float), &err) < 0) {
            ADD_FAILURE() << "pa_simple_read: " << pa_strerror(err);
            break;
        }
        const double p = tonePower(block.data(), block.size(), hz, 48000);
        if (p > best.tone) {
            best.tone = p;
            best.other = tonePower(block.data(), block.size(), otherHz, 48000);
        }
        if (best.tone >= enough) {
            break;
        }
    }
    return best;
}

TEST(VirtualDesktop, ToneIntoNullSinkIsHeardOnItsMonitor) {
    REQUIRE_DESKTOP();
    std::atomic<bool> stop{false};
    // Playing and recording both block, so the tone needs its own thread. The thread uses `stop`
    // by reference and must be joined before the test returns.
    std::thread player([&] {
        Simple play = openStream(PA_STREAM_PLAYBACK, "zin_null", "tone");
        if (!play) {
            return;
        }
        std::vector<float> block(4800);
        // Counts on across blocks, so the sine continues without a jump where one block meets the
        // next.
        size_t n = 0;
        for (int b = 0; b < 60 && !stop; ++b) { // at most 6 s, real time
            for (float& s : block) {
                s = 0.5f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(n++) / 48000));
            }
            int err = 0;
            if (pa_simple_write(play.get(), block.data(), block.size() * sizeof(float), &err) < 0) {
                ADD_FAILURE() << "pa_simple_write: " << pa_strerror(err);
                return;
            }
        }
    });
    // A monitor stream's first data can take over a second to arrive.
    const Heard heard = listen("zin_null.monitor", 1000, 440, 30, 0.04);
    // The flag is read only between blocks, so the join waits for the write in progress to finish.
    stop = true;
    player.join();
    // A 0.5-amplitude sine has power ~0.0625 by this measure; silence is ~0.
    EXPECT_GT(heard.tone, 0.01);
    EXPECT_LT(heard.other, heard.tone / 100);
}

TEST(VirtualDesktop, DefaultMicrophoneCarriesTheSineTone) {
    REQUIRE_DESKTOP();
    // The tones swap roles here: 440 Hz is expected and 1000 Hz is the reference. By the A*A/4
    // measure, 0.01 is an amplitude of 0.2, which ends the listening early, and the 0.002 required
    // below is about 0.09.
    const Heard heard = listen(nullptr, 440, 1000, 20, 0.01);
    EXPECT_GT(heard.tone, 0.002);
    EXPECT_LT(heard.other, heard.tone / 100);
}

// Records NotificationClosed signals that the daemon sends to this connection.
class ClosedListener : public QObject {
    Q_OBJECT
public:
    // Stays 0 until a signal arrives. The test requires the real id to be above 0, so a timeout
    // cannot pass for a match.
    uint id = 0;
    uint reason = 0;
    QEventLoop loop;
public slots:
    void onClosed(uint closedId, uint closedReason) {
        id = closedId;
        reason = closedReason;
        loop.quit();
    }
};

TEST(VirtualDesktop, NotificationReachesTheDaemon) {
    REQUIRE_DESKTOP();
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    ClosedListener closed;
    // Subscribed before the notification exists, so its closing cannot be missed.
    ASSERT_TRUE(bus.connect("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "NotificationClosed", &closed,
                            SLOT(onClosed(uint, uint))));

    QDBusInterface notifications("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", bus);
    // The uint(0) asks for a new notification instead of replacing one, and has to be unsigned to
    // match the D-Bus signature. The timeout of 60000 ms keeps the notification from expiring
    // before the test closes it.
    QDBusReply<uint> id = notifications.call("Notify", "ZinPlio", uint(0), "", "Probe",
                                             "The desktop can show notifications.", QStringList(),
                                             QVariantMap(), 60000);
    ASSERT_TRUE(id.isValid()) << id.error().message().toStdString();
    ASSERT_GT(id.value(), 0u);

    // The daemon holds it: closing it by id comes back as NotificationClosed for that id
    // with reason 3 (closed by a call).
    QDBusReply<void> close = notifications.call("CloseNotification", id.value());
    ASSERT_TRUE(close.isValid()) << close.error().message().toStdString();
    // Ends the loop after 5 s if no signal comes, so the comparisons below fail instead of the
    // test hanging.
    QTimer::singleShot(5000, &closed.loop, &QEventLoop::quit);
    closed.loop.exec();
    EXPECT_EQ(closed.id, id.value());
    EXPECT_EQ(closed.reason, 3u);
}

} // namespace

#include "VirtualDesktopTest.moc"
