// SPDX-License-Identifier: GPL-3.0-or-later
// A window cast through Plasma's screen-cast portal (scripts/kde-desktop.sh), with a
// remembered grant of the window so that no dialog is needed: the portal session, the
// size of its pictures and the PipeWire stream with its cursor metadata, as the portal
// backend uses them. (The app remembers only screen choices and asks the desktop's
// chooser for a window each time; that chooser cannot load without Plasma's QML, so
// the pieces after it are driven here.)
#include "backends/Backends.h"
#include "backends/portal/PipeWireScreenStream.h"
#include "backends/portal/PortalScreenCaptureBackend.h"
#include "backends/portal/PortalScreenCast.h"
#include "kde/KWinInput.h"
#include "kde/KdeSession.h"
#include "support/DesktopSession.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zin {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

// What the stream delivered.
class Collector final : public ScreenStreamSink {
public:
    struct Picture {
        int width = 0;
        int height = 0;
        std::uint32_t middle = 0; // the pixel in the middle
    };

    void deliverFrame(const ScreenFrame& frame) override {
        std::lock_guard lock(m_lock);
        if (frame.cursor) {
            m_cursors.push_back(*frame.cursor);
        }
        if (frame.status != FrameStatus::complete) {
            return;
        }
        const std::shared_ptr<PixelBuffer>& image = frame.sampleBuffer.imageBuffer();
        if (image) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(image->row(image->height() / 2));
            m_pictures.push_back({image->width(), image->height(), row[image->width() / 2]});
        }
    }
    void streamStopped(const CaptureError& error) override {
        std::lock_guard lock(m_lock);
        m_stopped = error.what();
    }

    std::vector<Picture> pictures() const {
        std::lock_guard lock(m_lock);
        return m_pictures;
    }
    std::vector<Point> cursors() const {
        std::lock_guard lock(m_lock);
        return m_cursors;
    }
    std::optional<std::string> stopped() const {
        std::lock_guard lock(m_lock);
        return m_stopped;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Picture> m_pictures;
    std::vector<Point> m_cursors;
    std::optional<std::string> m_stopped;
};

// The last positions, for a failure's message.
std::string describe(const std::vector<Point>& cursors) {
    std::string text = std::to_string(cursors.size()) + " positions, the last:";
    for (std::size_t i = cursors.size() > 5 ? cursors.size() - 5 : 0; i < cursors.size(); ++i) {
        text += " (" + std::to_string(int(cursors[i].x)) + ", " +
                std::to_string(int(cursors[i].y)) + ")";
    }
    return text;
}

bool near(const Point& a, double x, double y) {
    return std::abs(a.x - x) <= 2 && std::abs(a.y - y) <= 2;
}

TEST(KdeWindowCast, TheWindowsPicturesComeAtItsSizeWithTheCursorInsideIt) {
    REQUIRE_KDE_SESSION();
    installBackends();
    ASSERT_STREQ(ScreenCaptureBackend::shared().name(), "portal");

    // A client that draws all the time (weston's shared-memory demo, 250×250).
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(QStringLiteral("weston-simple-shm"), {});
    ASSERT_TRUE(client.waitForStarted(5000));
    std::optional<test::kde::KWinWindow> window;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const test::kde::KWinWindow& w : test::kde::kwinWindows()) {
                if (w.resourceClass.contains(QStringLiteral("simple-shm")) && w.width > 0) {
                    window = w;
                }
            }
            return window.has_value();
        },
        15s))
        << "KWin lists no window of the client";

    // The window remembered as the user's choice: the session starts without a dialog.
    const std::string token = test::kde::grantScreenCast(window->id);
    ASSERT_FALSE(token.empty()) << "the permission store took no grant";
    PortalScreenCastRequest request;
    request.sourceType = PortalScreenCastInfo::sourceWindow;
    request.cursorMode = PortalScreenCastInfo::cursorMetadata;
    request.persist = true;
    request.restoreToken = token;
    request.dialogTimeout = 20s;
    std::unique_ptr<PortalScreenCast> session = PortalScreenCast::open(request);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->restoreToken(), token) << "the grant is not kept for the next time";

    // The size the recorder makes the movie at: the window's own, whether the portal
    // names it (it does not on Plasma 5.27) or the stream tells it.
    const ScreenRect frame = PortalScreenCaptureBackend::sourceFrame(*session);
    EXPECT_EQ(frame, (ScreenRect{0, 0, double(window->width), double(window->height)}));

    // The pointer starts outside the window: its position is the window's business only
    // while it is inside (the metadata names no cursor otherwise).
    test::KWinInput input;
    input.moveTo(window->x / 2.0, window->y / 2.0);
    Collector collector;
    StreamConfiguration configuration;
    configuration.width = int(frame.width);
    configuration.height = int(frame.height);
    configuration.queueDepth = 3;
    {
        PipeWireScreenStream stream(std::move(session), frame, configuration, collector);
        ASSERT_TRUE(waitFor([&] { return collector.pictures().size() >= 10; }, 15s))
            << "no pictures came";
        const std::size_t before = collector.cursors().size();
        // Two places inside the window, as offsets from its corner.
        const double ax = 40, ay = 60, bx = window->width - 30.0, by = window->height - 50.0;
        input.moveTo(window->x + ax, window->y + ay);
        ASSERT_TRUE(waitFor(
            [&] {
                const std::vector<Point> cursors = collector.cursors();
                return cursors.size() > before && near(cursors.back(), ax, ay);
            },
            10s))
            << "the cursor did not come to (" << ax << ", " << ay << ") in the window; "
            << describe(collector.cursors());
        input.moveTo(window->x + bx, window->y + by);
        ASSERT_TRUE(waitFor([&] { return near(collector.cursors().back(), bx, by); }, 10s))
            << "the cursor did not follow to (" << bx << ", " << by << "); "
            << describe(collector.cursors());
        // While the pointer was outside, no position was made up.
        for (std::size_t i = 0; i < before; ++i) {
            const Point p = collector.cursors()[i];
            EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x < frame.width && p.y < frame.height)
                << "a cursor position outside the window: " << p.x << ", " << p.y;
        }
        EXPECT_FALSE(collector.stopped()) << *collector.stopped();
    }

    // Every picture at the window's size, and they move (the client animates).
    const std::vector<Collector::Picture> pictures = collector.pictures();
    std::vector<std::uint32_t> middles;
    for (const Collector::Picture& p : pictures) {
        ASSERT_EQ(p.width, window->width);
        ASSERT_EQ(p.height, window->height);
        if (std::find(middles.begin(), middles.end(), p.middle) == middles.end()) {
            middles.push_back(p.middle);
        }
    }
    EXPECT_GE(middles.size(), 3u) << "the pictures do not change";

    client.kill();
    client.waitForFinished(3000);
}

} // namespace
} // namespace zin
