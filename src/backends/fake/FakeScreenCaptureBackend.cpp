// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/fake/FakeScreenCaptureBackend.h"

#include "base/DispatchQueue.h"
#include "base/HostClock.h"
#include "capture/source/ScreenFramePool.h"
#include "i18n/L.h"
#include "media/PixelBuffer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace zin {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Plays a scripted desktop for code that records screens, painting its pictures in memory. The
// desktop and a connection counter sit behind one mutex; control calls change them there, and
// running streams or monitors look them up again on their next turn instead of being notified.
// Starting a stream resolves the filter to a size and a window id under the lock, then builds the
// stream after releasing it. From then on a timer on the stream's own queue checks the source,
// paces, paints and delivers. The streams and monitors refer back to the backend, so it must
// outlive them.
constexpr auto kLeeway = 2ms;

Window fakeWindow(std::uint32_t id, ScreenRect frame, const char* title, const char* bundle,
                  std::int32_t pid) {
    Window w;
    w.windowID = id;
    w.frame = frame;
    w.title = title;
    w.windowLayer = WindowLayer::normal;
    w.owningApplication = RunningApplication{bundle, title, pid};
    w.isOnScreen = true;
    return w;
}

const Window* findWindow(const FakeDesktop& desktop, std::uint32_t id) {
    auto it = std::find_if(desktop.windows.begin(), desktop.windows.end(),
                           [id](const Window& w) { return w.windowID == id; });
    return it != desktop.windows.end() ? &*it : nullptr;
}

// Paints frame `n` of the pattern: diagonal bands that move by three pixels a frame over
// a background tinted by the source, so that consecutive frames always differ and frames
// of different sources can be told apart.
void paint(std::uint8_t* pixels, int width, int height, int bytesPerRow, std::uint32_t seed,
           std::int64_t n) {
    // The product is cut to eight bits: window 101 gives 4747, which leaves 139, and window 102
    // gives 186. A display stream has seed 0 and so tint 0. Ids that differ by a multiple of 256
    // share a tint.
    const auto tint = std::uint8_t(seed * 47);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + std::ptrdiff_t(y) * bytesPerRow;
        for (int x = 0; x < width; ++x) {
            // In frame 0 the first bright band starts where x + y is 16; in frame 1 it starts at
            // 13, since 13 + 3 is 16. A dark and a bright band together span 32 pixels, so the
            // pattern repeats after 32 frames.
            const auto band = std::uint8_t(((x + y + 3 * n) / 16) % 2 ? 0xE0 : 0x20);
            row[4 * x + 0] = band;
            // A ramp from 0 in the top row to 255 in the bottom one. The max keeps a picture one
            // row high from dividing by zero.
            row[4 * x + 1] = std::uint8_t(y * 255 / std::max(height - 1, 1));
            row[4 * x + 2] = tint;
            row[4 * x + 3] = 0xFF;
        }
    }
}

class FakePointerMonitor final : public PointerMonitor {
public:
    explicit FakePointerMonitor(const FakeScreenCaptureBackend& backend)
        : m_backend(backend) {}
    std::optional<PointerState> read() override { return m_backend.pointerAt(hostTimeNow()); }

private:
    const FakeScreenCaptureBackend& m_backend;
};

class FakeButtonMonitor final : public ButtonMonitor {
public:
    explicit FakeButtonMonitor(const FakeScreenCaptureBackend& backend)
        : m_backend(backend) {}
    bool readDown() override {
        const std::optional<PointerState> p = m_backend.pointerAt(hostTimeNow());
        // A pointer that is off every display counts as a released button.
        return p && p->down;
    }

private:
    const FakeScreenCaptureBackend& m_backend;
};

// One running capture of the made-up desktop, paced like the X11 stream.
class FakeScreenStream final : public ScreenStreamEngine {
public:
    FakeScreenStream(const FakeScreenCaptureBackend& backend, ScreenRect source,
                     std::uint32_t windowID, bool cursorWithFrames,
                     const StreamConfiguration& configuration, ScreenStreamSink& sink)
        : m_backend(backend)
        , m_sink(sink)
        , m_windowID(windowID)
        , m_cursorWithFrames(cursorWithFrames)
        , m_generation(backend.connectionGeneration()) {
        // A configured size wins over the source's own, each dimension by itself; zero or less
        // means "take the source's".
        m_width = configuration.width > 0 ? configuration.width : int(source.width);
        m_height = configuration.height > 0 ? configuration.height : int(source.height);
        if (m_width <= 0 || m_height <= 0) {
            throw CaptureError(CaptureErrorCode::noCaptureSource,
                               "The source to capture has no area.");
        }
        m_bytesPerRow = ScreenFramePool::bytesPerRowFor(m_width);
        m_pool =
            std::make_unique<ScreenFramePool>(m_bytesPerRow, m_height, configuration.queueDepth);
        m_interval = configuration.frameInterval();
        // The first deadline is now, so the first picture does not wait for an interval. The size,
        // the pool and the interval must be set before this line, because tick reads them on the
        // queue.
        m_timer = m_queue.scheduleRepeating(Clock::now(), m_interval, kLeeway, [this] { tick(); });
    }

    // The order matters: once the timer is cancelled no tick can queue another notification, so
    // the empty block runs behind the last one. The sink must stay valid until this returns.
    ~FakeScreenStream() override {
        m_timer->cancel();   // waits for a running tick
        m_queue.sync([] {}); // a stop notification still queued runs now
    }

private:
    void tick() {
        if (m_stopped) {
            return;
        }
        // Checked before painting, so a closed window or a broken connection yields no further
        // picture.
        if (std::optional<CaptureError> error = m_backend.checkSource(m_generation, m_windowID)) {
            m_stopped = true;
            m_timer->cancel(); // from its own handler: returns at once
            // Queued instead of called here, so the sink hears of the stop after this tick has
            // returned. The error is copied because the optional ends with this block.
            m_queue.async([sink = &m_sink, error = *error] { sink->streamStopped(error); });
            return;
        }
        // As on X11: a late tick never puts a frame closer than the interval.
        const auto earliest = m_lastFrame + m_interval - kLeeway;
        // The floor is the interval less kLeeway. With 33 ms, a picture taken 10 ms late moves the
        // next one from 33 to at least 10 + 33 - 2 = 41 ms. Before the first picture m_lastFrame
        // is the clock's epoch, which in practice lies far enough back that nothing waits.
        if (Clock::now() < earliest) {
            std::this_thread::sleep_until(earliest);
        }
        std::shared_ptr<std::uint8_t> buffer = m_pool->acquire();
        // Neither m_count nor m_lastFrame has moved yet, so the pattern resumes with the next
        // number at the first tick that gets a buffer.
        if (!buffer) {
            return; // every buffer is still held downstream
        }
        // One reading serves the pacing, the frame's time stamp and the cursor, so the script is
        // asked for exactly the time the frame carries.
        const auto takenAt = Clock::now();
        paint(buffer.get(), m_width, m_height, m_bytesPerRow, m_windowID, m_count++);
        m_lastFrame = takenAt;
        ScreenFrame frame = ScreenFrame::pooled(std::move(buffer), m_width, m_height, m_bytesPerRow,
                                                hostTime(takenAt));
        if (m_cursorWithFrames) {
            if (std::optional<PointerState> p = m_backend.pointerAt(hostTime(takenAt))) {
                frame.cursor = Point{p->x, p->y};
            }
        }
        m_sink.deliverFrame(frame);
    }

    // Declared first, destroyed last: a queued stop notification touches nothing else.
    DispatchQueue m_queue{"zin.plio.fake"};
    const FakeScreenCaptureBackend& m_backend;
    ScreenStreamSink& m_sink;
    // 0 stands for the display: checkSource then skips the window test. Also the seed of the tint.
    const std::uint32_t m_windowID;
    const bool m_cursorWithFrames;
    // The connection counter at the start; a different value later means the connection was
    // interrupted.
    const std::uint64_t m_generation;
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerRow = 0;
    std::chrono::nanoseconds m_interval{};
    std::unique_ptr<ScreenFramePool> m_pool;
    // Tick state, on m_queue only once the timer runs.
    bool m_stopped = false;
    // Counts painted frames, not ticks.
    std::int64_t m_count = 0;
    Clock::time_point m_lastFrame{};
    std::shared_ptr<DispatchTimer> m_timer;
};

} // namespace

FakeDesktop FakeDesktop::standard() {
    FakeDesktop d;
    // The windows overlap on purpose of their order: the first is in front, and they share the 140
    // by 180 pixels from (600, 300) to (740, 480).
    d.windows = {
        fakeWindow(101, {100, 80, 640, 400}, "Fake Editor", "org.zinplio.FakeEditor", 1001),
        fakeWindow(102, {600, 300, 480, 320}, "Fake Terminal", "org.zinplio.FakeTerminal", 1002),
    };
    return d;
}

FakeScreenCaptureBackend::FakeScreenCaptureBackend()
    : m_desktop(FakeDesktop::standard()) {}

// The connection counter stays as it is, so display streams carry on at their old size while their
// cursor already follows the new script.
void FakeScreenCaptureBackend::setDesktop(FakeDesktop desktop) {
    std::lock_guard lock(m_lock);
    m_desktop = std::move(desktop);
}

FakeDesktop FakeScreenCaptureBackend::desktop() const {
    std::lock_guard lock(m_lock);
    return m_desktop;
}

// A systemChoice that names this window is left in place, so a later start through the chooser
// fails with noCaptureSource, not with chooserCancelled.
void FakeScreenCaptureBackend::closeWindow(std::uint32_t windowID) {
    std::lock_guard lock(m_lock);
    std::erase_if(m_desktop.windows,
                  [windowID](const Window& w) { return w.windowID == windowID; });
}

void FakeScreenCaptureBackend::interruptConnection() {
    std::lock_guard lock(m_lock);
    // A stream started at 0 finds 1 at its next tick and stops; one started after this call
    // records 1 and runs on.
    ++m_generation;
}

CaptureAbilities FakeScreenCaptureBackend::abilities() const {
    std::lock_guard lock(m_lock);
    CaptureAbilities a;
    a.listsWindows = m_desktop.listsWindows;
    a.pointer = m_desktop.pointer;
    // The script says whether the button is down: through the polled pointer, or beside
    // the frames through makeButtonMonitor.
    a.globalButtons = m_desktop.pointer != CaptureAbilities::Pointer::none;
    a.globalKeys = false;
    // The scripted system chooser stands in for the desktop's dialog.
    a.desktopPicksSource = !m_desktop.listsWindows;
    // Its pictures are drawn in memory: no window of ours is ever in them.
    a.leavesOutOwnWindows = true;
    return a;
}

// Takes no lock itself: the callers hold m_lock already, and a std::mutex must not be locked twice
// by one thread.
Display FakeScreenCaptureBackend::display() const {
    Display d;
    d.displayID = displayID;
    d.width = m_desktop.displayWidth;
    d.height = m_desktop.displayHeight;
    d.frame = {0, 0, d.width, d.height};
    d.name = "FAKE-1";
    d.isPrimary = true;
    return d;
}

ShareableContent FakeScreenCaptureBackend::shareableContent(DesktopWindows, WindowListing listing) {
    std::lock_guard lock(m_lock);
    ShareableContent content;
    content.displays = {display()};
    // The display is listed even when the windows are withheld.
    if (!m_desktop.listsWindows) {
        return content;
    }
    for (const Window& w : m_desktop.windows) {
        if (listing == WindowListing::onScreenOnly && !w.isOnScreen) {
            continue;
        }
        content.windows.push_back(w);
        // Each application is added once, at its first listed window. One whose windows were all
        // skipped above is left out, and a window without an owner adds none.
        if (w.owningApplication &&
            std::find(content.applications.begin(), content.applications.end(),
                      *w.owningApplication) == content.applications.end()) {
            content.applications.push_back(*w.owningApplication);
        }
    }
    return content;
}

std::optional<ScreenRect> FakeScreenCaptureBackend::windowFrame(std::uint32_t windowID) {
    std::lock_guard lock(m_lock);
    if (const Window* w = findWindow(m_desktop, windowID)) {
        return w->frame;
    }
    return std::nullopt;
}

std::optional<PreparedSource> FakeScreenCaptureBackend::prepareSource(const ContentFilter& filter) {
    if (filter.kind != ContentFilter::Kind::systemPickedWindow) {
        return std::nullopt;
    }
    std::lock_guard lock(m_lock);
    if (!m_desktop.systemChoice) {
        throw CaptureError(CaptureErrorCode::chooserCancelled, "No window was chosen to record.");
    }
    // Nothing is remembered from here: startStream reads systemChoice again, so a desktop replaced
    // in between can lead to another window.
    const Window* w = findWindow(m_desktop, *m_desktop.systemChoice);
    if (w == nullptr) {
        throw CaptureError(CaptureErrorCode::noCaptureSource,
                           "The window to capture does not exist.");
    }
    return PreparedSource{Size{w->frame.width, w->frame.height}, w->frame};
}

std::unique_ptr<ScreenStreamEngine> FakeScreenCaptureBackend::startStream(
    const ContentFilter& filter, const StreamConfiguration& configuration, ScreenStreamSink& sink) {
    ScreenRect source;
    std::uint32_t windowID = 0;
    bool cursorWithFrames = false;
    {
        std::lock_guard lock(m_lock);
        // Comes before the filter is looked at, so a scripted refusal wins over a missing window
        // or a closed chooser.
        if (m_desktop.refuseStart) {
            throw *m_desktop.refuseStart;
        }
        cursorWithFrames = m_desktop.pointer == CaptureAbilities::Pointer::withFrames;
        switch (filter.kind) {
        case ContentFilter::Kind::display:
            if (filter.display.displayID != displayID) {
                throw CaptureError(CaptureErrorCode::noCaptureSource,
                                   "The display to capture does not exist.");
            }
            source = display().frame;
            break;
        case ContentFilter::Kind::window:
        case ContentFilter::Kind::systemPickedWindow: {
            // Must precede the next statement, which dereferences systemChoice.
            if (filter.kind == ContentFilter::Kind::systemPickedWindow && !m_desktop.systemChoice) {
                throw CaptureError(CaptureErrorCode::chooserCancelled,
                                   "No window was chosen to record.");
            }
            windowID = filter.kind == ContentFilter::Kind::window ? filter.window.windowID
                                                                  : *m_desktop.systemChoice;
            const Window* w = findWindow(m_desktop, windowID);
            if (w == nullptr) {
                throw CaptureError(CaptureErrorCode::noCaptureSource,
                                   "The window to capture does not exist.");
            }
            source = w->frame;
            break;
        }
        }
    }
    // Outside the lock, because the stream's constructor calls connectionGeneration(), which takes
    // m_lock itself. A window closed since the lookup is noticed at the first tick.
    return std::make_unique<FakeScreenStream>(*this, source, windowID, cursorWithFrames,
                                              configuration, sink);
}

std::unique_ptr<PointerMonitor> FakeScreenCaptureBackend::makePointerMonitor() {
    std::lock_guard lock(m_lock);
    // The mode is tested at creation; a monitor already handed out keeps reading the script after
    // setDesktop changes the mode.
    if (m_desktop.pointer != CaptureAbilities::Pointer::polling) {
        throw CaptureError(CaptureErrorCode::noDisplayConnection,
                           "This desktop reports the pointer only with the pictures.");
    }
    return std::make_unique<FakePointerMonitor>(*this);
}

std::unique_ptr<ButtonMonitor> FakeScreenCaptureBackend::makeButtonMonitor() {
    std::lock_guard lock(m_lock);
    if (m_desktop.pointer != CaptureAbilities::Pointer::withFrames) {
        // With a polled pointer the button already comes in PointerState.
        return nullptr;
    }
    return std::make_unique<FakeButtonMonitor>(*this);
}

// The handler is dropped uncalled, in step with globalKeys being false in abilities().
std::unique_ptr<KeyGrabber> FakeScreenCaptureBackend::makeKeyGrabber(KeyGrabber::PressHandler) {
    return nullptr;
}

std::optional<CaptureError> FakeScreenCaptureBackend::checkSource(std::uint64_t generation,
                                                                  std::uint32_t windowID) const {
    std::lock_guard lock(m_lock);
    // Tested first, so an interruption is what gets reported when the window is gone as well.
    if (generation != m_generation) {
        return CaptureError(CaptureErrorCode::connectionInterrupted,
                            "The connection to the fake display was interrupted.");
    }
    if (windowID != 0 && findWindow(m_desktop, windowID) == nullptr) {
        return CaptureError(CaptureErrorCode::noCaptureSource, L("Cửa sổ đang quay đã bị đóng."));
    }
    return std::nullopt;
}

std::uint64_t FakeScreenCaptureBackend::connectionGeneration() const {
    std::lock_guard lock(m_lock);
    return m_generation;
}

// The script is copied at each call, so a counter held by value inside it starts afresh every
// time; state that must last has to be shared by reference or pointer. As the lock is released
// before the call, a script may itself call closeWindow or setDesktop.
std::optional<PointerState> FakeScreenCaptureBackend::pointerAt(MediaTime hostTime) const {
    FakeDesktop::PointerScript script;
    double width = 0;
    double height = 0;
    {
        std::lock_guard lock(m_lock);
        script = m_desktop.pointerScript;
        width = m_desktop.displayWidth;
        height = m_desktop.displayHeight;
    }
    // Called outside the lock: the script is the test's code.
    if (!script) {
        // On the standard 1280x720 desktop this is (640, 360) with the button up.
        return PointerState{width / 2, height / 2, false};
    }
    return script(hostTime);
}

} // namespace zin
