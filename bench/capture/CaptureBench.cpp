// SPDX-License-Identifier: GPL-3.0-or-later
// Two figures of the capture path, each next to a peer measured in the same run:
//  1. How evenly the cursor sampler ticks: the spacing of its samples' times against a
//     plain thread that sleeps to absolute deadlines 16 ms apart (clock_nanosleep,
//     TIMER_ABSTIME) and reads the same pointer. Both run at once, under the same load.
//  2. What a 1920x1080 display frame costs: the time from a frame's presentation time
//     (taken just before the grab) to its arrival on the output queue, while a window
//     keeps changing, against a bare MIT-SHM GetImage of the same area.
#include "backends/Backends.h"
#include "base/DispatchQueue.h"
#include "base/HostClock.h"
#include "capture/CursorSampler.h"
#include "capture/source/PointerMonitor.h"
#include "capture/source/Stream.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Two measurements run one after the other. The cursor sampler and a peer thread collect times
// side by side, both lists are reduced to a Spread of gap percentiles, and frameCost runs only
// when each side produced at least one gap. frameCost repaints its own window while a stream
// delivers frames to a queue, then stops the stream and times shared-memory grabs over the same X
// connection. The peer's list has no lock, so it may be read only after the thread is joined.
struct Spread {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t n = 0;
};

// Percentiles of the gaps between consecutive times, in milliseconds.
Spread spread(const std::vector<double>& times) {
    std::vector<double> gaps;
    // n times give n - 1 gaps, so an empty list or a single time leaves gaps empty and yields an
    // all-zero Spread.
    for (std::size_t i = 1; i < times.size(); ++i) {
        gaps.push_back((times[i] - times[i - 1]) * 1000);
    }
    Spread s;
    if (gaps.empty()) {
        return s;
    }
    std::sort(gaps.begin(), gaps.end());
    // The rank is cut down to a whole index, without interpolation: with 626 gaps, 0.99 * 625 =
    // 618.75 picks gaps[618].
    auto at = [&](double q) { return gaps[std::size_t(q * double(gaps.size() - 1))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = gaps.back();
    s.n = gaps.size();
    return s;
}

// Percentiles of plain values (milliseconds).
Spread percentiles(std::vector<double> values) {
    Spread s;
    // Must come before the lookup below, where size() - 1 would wrap around for an empty vector.
    // Callers see n == 0 and zero figures.
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::size_t(q * double(values.size() - 1))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = values.back();
    s.n = values.size();
    return s;
}

// Collects one latency per delivered frame. The stream's handler appends on the dispatch queue,
// with the mutex guarding the vector.
class LatencyOutput {
public:
    void didOutputScreenFrame(const zin::ScreenFrame& frame) {
        // Computed before the lock is taken, so waiting for the mutex is not counted as frame
        // latency.
        const double ms =
            (zin::hostTimeNow() - frame.sampleBuffer.presentationTimeStamp()).seconds() * 1000;
        std::lock_guard lock(mutex);
        latencies.push_back(ms);
    }
    std::mutex mutex;
    std::vector<double> latencies;
};

// Frame cost of the stream while a window changes all the time, and the bare grab.
void frameCost(double seconds) {
    using namespace zin;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    std::uint32_t colour = 0xff0000;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 200, 200, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      &colour);
    xcb_map_window(c, window);
    xcb_flush(c);

    const Display display =
        getShareableContent(DesktopWindows::included, WindowListing::onScreenOnly).displays.front();
    StreamConfiguration configuration;
    configuration.width = int(display.width);
    configuration.height = int(display.height);
    // At most one frame every 33.3 ms, while the window below changes about every 5 ms, so there
    // is fresh content for each frame.
    configuration.minimumFrameInterval = MediaTime::make(1, 30);
    configuration.queueDepth = 6;
    DispatchQueue queue("zin.plio.frames");
    LatencyOutput output;
    Stream stream(ContentFilter::ofDisplay(display, {}), configuration);
    // The handler holds output by reference. output and queue are declared before stream, so they
    // are destroyed after it.
    stream.setHandlers(
        queue, [&output](const ScreenFrame& frame) { output.didOutputScreenFrame(frame); }, {});
    stream.startCapture();
    const double end = hostTimeNowSeconds() + seconds;
    while (hostTimeNowSeconds() < end) {
        // Flips the red and green bytes, so the colour alternates between 0xff0000 and 0x00ff00.
        colour ^= 0xffff00;
        xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &colour);
        // Changing the background attribute alone repaints nothing; clearing does. Zero width and
        // height mean up to the window's edges.
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        xcb_flush(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stream.stopCapture();

    // The peer: GetImage of the same area into shared memory, nothing else.
    std::vector<double> grabs;
    const std::size_t bytes = std::size_t(display.width * display.height * 4);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* address = shmat(id, nullptr, 0);
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    // The checked attach waits for the server's answer, so the server has the segment before it is
    // marked for removal below.
    std::free(xcb_request_check(c, xcb_shm_attach_checked(c, segment, std::uint32_t(id), 0)));
    // The segment lives on until the last detach, and no later call has to remove it.
    shmctl(id, IPC_RMID, nullptr);
    for (int i = 0; i < 200; ++i) {
        const double start = hostTimeNowSeconds();
        // Waiting for the reply puts the server's copy inside the timed span. The pixels land in
        // the segment; only the small reply is freed.
        std::free(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, screen->root, std::int16_t(display.frame.x),
                              std::int16_t(display.frame.y), std::uint16_t(display.width),
                              std::uint16_t(display.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              segment, 0),
            nullptr));
        grabs.push_back((hostTimeNowSeconds() - start) * 1000);
    }
    xcb_shm_detach(c, segment);
    shmdt(address);
    xcb_disconnect(c);

    const Spread ours = percentiles(output.latencies);
    const Spread base = percentiles(grabs);
    std::printf("display stream, %gx%g frames while a window changes (%zu frames)\n", display.width,
                display.height, ours.n);
    std::printf("  grab to output  p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms\n", ours.p50, ours.p99,
                ours.max);
    std::printf("  peer bare grab  p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  (MIT-SHM GetImage)\n",
                base.p50, base.p99, base.max);
    std::printf("  p50 ratio %.2f\n", base.p50 > 0 ? ours.p50 / base.p50 : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    zin::installBackends();
    using namespace zin;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    std::atomic<bool> running = true;
    std::vector<double> peerTimes;
    std::thread peer([&] {
        std::unique_ptr<PointerMonitor> pointer = PointerMonitor::create();
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (running.load()) {
            peerTimes.push_back(hostTimeNowSeconds());
            (void)pointer->read();
            // tv_nsec has to stay below one second: 990,000,000 + 16,000,000 becomes 6,000,000
            // with one second carried.
            next.tv_nsec += 16'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            // The deadline advances from the previous deadline, not from the wake-up, so a late
            // tick shortens the next gap instead of shifting all later ones.
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    });

    CursorSampler sampler([] { return ScreenRect{0, 0, 1920, 1080}; });
    sampler.start(hostTimeNow());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::vector<CursorSample> samples = sampler.stop();
    running = false;
    // After the join nothing writes peerTimes any more, so it can be read without a lock.
    peer.join();

    std::vector<double> times;
    for (const CursorSample& s : samples) {
        times.push_back(s.t);
    }
    const Spread ours = spread(times);
    const Spread base = spread(peerTimes);
    if (ours.n == 0 || base.n == 0) {
        std::fprintf(stderr, "bench_capture: no samples (is there a display?)\n");
        return 1;
    }
    std::printf("cursor sampler, 16 ms ticks over %.0f s (%zu intervals)\n", seconds, ours.n);
    std::printf("  sampler   p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms\n", ours.p50, ours.p99,
                ours.max);
    std::printf("  peer      p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  (clock_nanosleep loop)\n",
                base.p50, base.p99, base.max);
    // Compares the excess over the 16 ms period rather than whole gaps: 16.5 ms against 16.25 ms
    // gives 0.5 / 0.25 = 2.00. A peer at or below 16 ms prints 0.
    std::printf("  p99 deviation from 16 ms: sampler %.3f ms, peer %.3f ms, ratio %.2f\n",
                ours.p99 - 16, base.p99 - 16,
                (base.p99 - 16) > 0 ? (ours.p99 - 16) / (base.p99 - 16) : 0.0);
    frameCost(std::min(seconds, 5.0));
    return 0;
}
