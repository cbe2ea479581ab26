// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/portal/PipeWireScreenStream.h"

#include "backends/portal/PipeWireConnection.h"
#include "backends/portal/PipeWirePicture.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "capture/source/ScreenFramePool.h"
#include "i18n/L.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zin {

namespace {

// The size mutter gives its cursor metadata is fixed (384×384 bitmaps); a consumer that
// allows less gets none at all, so the range goes well beyond it.
constexpr int cursorMetaSize(int side) {
    // Two headers and 4 bytes a pixel: a side of 384 needs 384 * 384 * 4 = 589,824 bytes besides
    // the headers.
    return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

// How much before its time slot a picture may go out (see State::due).
constexpr auto kSlotTolerance = std::chrono::milliseconds(4);

// How long the stream may take to run after connecting.
constexpr int kStartSeconds = 5;

CaptureError sourceEnded() {
    return CaptureError(CaptureErrorCode::endedByDesktop,
                        L("Màn hình nền đã ngừng chia sẻ màn hình."));
}

CaptureError connectionLost() {
    return CaptureError(CaptureErrorCode::connectionInterrupted,
                        "The connection to PipeWire was lost.");
}

// The pictures we take: 32-bit RGB of any size (`width`×`height` preferred), at most
// `ceiling` a second. The compositor drops a picture that comes sooner after the last
// than its maximum rate allows, so a ceiling of exactly our rate loses every picture
// drawn a little early (mutter then sends about 24 a second of a 60 Hz screen instead
// of 30); a third above it leaves room for that jitter, and the few extra pictures are
// paced out here. Much more (the screen's own 60) makes the compositor copy pictures
// that are thrown away, which starves it under load.
const spa_pod* videoFormats(spa_pod_builder& builder, int width, int height, int ceiling) {
    const spa_rectangle preferred = SPA_RECTANGLE(std::uint32_t(width), std::uint32_t(height));
    const spa_rectangle smallest = SPA_RECTANGLE(1, 1);
    const spa_rectangle largest = SPA_RECTANGLE(16384, 16384);
    const spa_fraction rate = SPA_FRACTION(std::uint32_t(ceiling), 1);
    const spa_fraction slowest = SPA_FRACTION(0, 1);
    const spa_fraction fastest = SPA_FRACTION(std::uint32_t(ceiling), 1);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&slowest), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
}

// The ceiling asked of the compositor for pictures at most one per `interval`.
int rateCeiling(std::chrono::nanoseconds interval) {
    const double rate = 1e9 / double(std::max<std::int64_t>(interval.count(), 1));
    return std::clamp(int(std::lround(rate * 4 / 3)), 1, 1000);
}

const char* videoFormatName(std::uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
        return "BGRx";
    case SPA_VIDEO_FORMAT_BGRA:
        return "BGRA";
    case SPA_VIDEO_FORMAT_RGBx:
        return "RGBx";
    case SPA_VIDEO_FORMAT_RGBA:
        return "RGBA";
    default:
        return "other";
    }
}

const char* dataTypeName(std::uint32_t type) {
    switch (type) {
    case SPA_DATA_MemPtr:
        return "MemPtr";
    case SPA_DATA_MemFd:
        return "MemFd";
    case SPA_DATA_DmaBuf:
        return "DmaBuf";
    default:
        return "other";
    }
}

pw_properties* streamProperties() {
    return pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                             PW_KEY_MEDIA_ROLE, "Screen", nullptr);
}

} // namespace

struct PipeWireScreenStream::State {
    State(const StreamConfiguration& c, ScreenStreamSink& s, ScreenRect f, std::uint32_t n)
        : configuration(c)
        , sink(s)
        , frame(f)
        , node(n)
        , bytesPerRow(ScreenFramePool::bytesPerRowFor(c.width))
        , pool(bytesPerRow, c.height, c.queueDepth)
        , interval(c.frameInterval()) {}

    const StreamConfiguration configuration;
    ScreenStreamSink& sink;
    const ScreenRect frame;
    const std::uint32_t node;
    // Must stay declared before pool, whose initializer reads this member.
    const int bytesPerRow;
    ScreenFramePool pool;
    const std::chrono::nanoseconds interval;

    pw_thread_loop* loop = nullptr; // the connection's
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};

    // All below on the PipeWire thread (or with its lock held).
    spa_video_info_raw format{};
    bool haveFormat = false;
    bool running = false;
    bool delivered = false; // a first picture went out
    bool failed = false;
    bool stopped = false; // the sink heard streamStopped
    std::string failure;
    std::vector<std::uint8_t> staging; // the newest picture that waits for its turn
    bool stagingDirty = false;
    // For the log: the buffer type of the first picture, and the pictures not sent.
    bool bufferTypeLogged = false;
    std::optional<PipeWireLayout> loggedLayout; // the crop and transform last logged
    struct Skipped {
        std::int64_t older = 0;     // given back unread: a newer one was already waiting
        std::int64_t corrupted = 0; // marked corrupted by the compositor
        std::int64_t replaced = 0;  // held back for its time slot, then a newer one came
    } skipped;
    // The time slot of the next picture to go out: one per interval, on a grid that a
    // picture a little early or late does not shift (see due()).
    std::optional<std::chrono::steady_clock::time_point> nextSlot;

    // Only the first call has an effect, so the sink hears of one stop at most. Before the stream
    // runs the sink is left alone: the text is kept in `failure` and the constructor is woken to
    // throw it.
    void stop(const CaptureError& error) {
        if (stopped) {
            return;
        }
        stopped = true;
        if (running) {
            sink.streamStopped(error);
        } else {
            failed = true;
            failure = error.what();
            pw_thread_loop_signal(loop, false);
        }
    }

    // From when the next picture may go out: a few milliseconds before its slot, since
    // the compositor's pictures come with some jitter. Pacing from the last picture's
    // own time instead would hold back every picture that comes a little early, and
    // each one held back would push the next later: the movie got about 29.5 pictures a
    // second of a screen the compositor drew at 30.
    std::chrono::steady_clock::time_point due() const {
        return nextSlot ? *nextSlot - kSlotTolerance : std::chrono::steady_clock::time_point::min();
    }

    std::optional<Point> cursorOf(const spa_buffer* buffer, const PipeWireLayout& layout) const {
        const auto* cursor = static_cast<const spa_meta_cursor*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (cursor == nullptr || !spa_meta_cursor_is_valid(cursor) || !haveFormat ||
            layout.width < 1 || layout.height < 1) {
            return std::nullopt;
        }
        const PipeWireLayout::Fraction f =
            layout.fractionOf(cursor->position.x, cursor->position.y);
        return Point{frame.minX() + f.x * frame.width, frame.minY() + f.y * frame.height};
    }

    // The compositor marks a picture it could not make whole.
    static bool corrupted(const spa_buffer* buffer) {
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        return header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
    }

    // Draws the buffer's picture into `out` (BGRA, the configured size, bytesPerRow):
    // upright, within its crop, and scaled to fit exactly when its size is another than
    // the movie's (a window that was resized), as every stream delivers the configured size.
    bool convert(const spa_buffer& buffer, const PipeWireLayout& layout, std::uint8_t* out) const {
        if (!haveFormat) {
            return false;
        }
        const std::optional<ScreenPicture> picture = pipeWirePicture(buffer, format, layout);
        return picture && drawScreenPicture(*picture, out, configuration.width,
                                            configuration.height, bytesPerRow);
    }

    // Stamped with the time it goes out, not the compositor's time in the buffer's
    // header: with that older time the recorder's filler, which repeats the last picture
    // once it is 50 ms old, repeated pictures whose successor was already on its way, and
    // the successor was then dropped (a 20 s recording on mutter: 60-110 repeated and
    // 20-40 dropped, against 10-15 and none).
    void deliver(std::shared_ptr<std::uint8_t> buffer, std::optional<Point> cursor) {
        const auto now = std::chrono::steady_clock::now();
        ScreenFrame out = ScreenFrame::pooled(std::move(buffer), configuration.width,
                                              configuration.height, bytesPerRow, hostTimeNow());
        out.cursor = cursor;
        // The slot after this one, and never sooner than an interval after this picture
        // (a late one starts the grid anew), so that pictures are at most one per
        // interval on average and at least an interval less the tolerance apart.
        nextSlot = nextSlot ? std::max(*nextSlot + interval, now + interval) : now + interval;
        sink.deliverFrame(out);
        if (!delivered) {
            delivered = true;
            pw_thread_loop_signal(loop, false);
        }
    }

    // Reports a pointer position without a picture. It leaves lastDelivered alone, so cursor
    // updates do not delay the next picture.
    void deliverCursor(Point cursor) {
        ScreenFrame out;
        out.status = FrameStatus::idle;
        out.cursor = cursor;
        sink.deliverFrame(out);
    }

    // Arms the timer for one shot, relative to now; a later call replaces the earlier time. A zero
    // time would disarm it, hence the minimum of 1 ms. 1,500,000,000 ns splits into 1 s and
    // 500,000,000 ns.
    void armTimer(std::chrono::nanoseconds in) {
        const auto ns = std::max<std::int64_t>(in.count(), 1'000'000);
        timespec value{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value, nullptr, false);
    }

    void process() {
        pw_buffer* newest = nullptr;
        // Only the newest picture matters: older ones waiting are given back at once.
        while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
            if (newest != nullptr) {
                pw_stream_queue_buffer(stream, newest);
                ++skipped.older;
            }
            newest = next;
        }
        if (newest == nullptr || stopped) {
            if (newest != nullptr) {
                pw_stream_queue_buffer(stream, newest);
            }
            return;
        }
        const spa_buffer* buffer = newest->buffer;
        const PipeWireLayout layout =
            haveFormat ? pipeWireLayout(*buffer, format) : PipeWireLayout{};
        const std::optional<Point> cursor = cursorOf(buffer, layout);
        if (haveFormat && layout != loggedLayout) {
            loggedLayout = layout;
            qCInfo(lcBackendsPortal, "pictures of %dx%d at (%d, %d) of the buffer, transform %d",
                   layout.width, layout.height, layout.x, layout.y, int(layout.transform));
        }
        bool sent = false;
        if (buffer->n_datas > 0 && !bufferTypeLogged) {
            bufferTypeLogged = true;
            qCInfo(lcBackendsPortal, "buffers of type %s, %u data block(s)",
                   dataTypeName(buffer->datas[0].type), buffer->n_datas);
        }
        if (buffer->n_datas > 0 && corrupted(buffer)) {
            ++skipped.corrupted;
        }
        if (buffer->n_datas > 0 && !corrupted(buffer)) {
            const auto now = std::chrono::steady_clock::now();
            std::shared_ptr<std::uint8_t> pooled;
            if (now >= due()) {
                pooled = pool.acquire();
            }
            if (pooled && convert(*buffer, layout, pooled.get())) {
                stagingDirty = false;
                deliver(std::move(pooled), cursor);
                sent = true;
            } else if (!pooled || now < due()) {
                staging.resize(std::size_t(bytesPerRow) * std::size_t(configuration.height));
                const bool replacing = stagingDirty;
                if (convert(*buffer, layout, staging.data())) {
                    skipped.replaced += replacing ? 1 : 0;
                    stagingDirty = true;
                    armTimer(std::max(due() - now, std::chrono::steady_clock::duration(
                                                       std::chrono::milliseconds(2))));
                }
            }
        }
        if (!sent && cursor) {
            deliverCursor(*cursor);
        }
        pw_stream_queue_buffer(stream, newest);
    }

    // Sends the staged picture if it is still wanted. This is what brings out the last change
    // before the desktop falls still, when no further buffer would push it through.
    void timerFired() {
        if (!stagingDirty || stopped) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < due()) {
            armTimer(due() - now);
            return;
        }
        std::shared_ptr<std::uint8_t> pooled = pool.acquire();
        if (!pooled) {
            armTimer(std::chrono::milliseconds(5)); // every buffer is still held downstream
            return;
        }
        std::memcpy(pooled.get(), staging.data(), staging.size());
        stagingDirty = false;
        // Without a cursor: process() already reported the one that came with this picture, and by
        // now it may be out of date.
        deliver(std::move(pooled), std::nullopt);
    }

    void formatChanged(const spa_pod* param) {
        if (param == nullptr || spa_format_video_raw_parse(param, &format) < 0) {
            haveFormat = false;
            return;
        }
        haveFormat = true;
        qCInfo(lcBackendsPortal,
               "negotiated %s %ux%u at %u/%u, at most %u/%u a second (asked for %dx%d, "
               "one per %.1f ms)",
               videoFormatName(format.format), format.size.width, format.size.height,
               format.framerate.num, format.framerate.denom, format.max_framerate.num,
               format.max_framerate.denom, configuration.width, configuration.height,
               double(interval.count()) / 1e6);
        std::uint8_t bytes[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        const spa_pod* params[5];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
            SPA_POD_Int(int(sizeof(spa_meta_header)))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1), cursorMetaSize(1024))));
        // A window's part of a larger buffer, and a picture the compositor stores turned.
        params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
            SPA_POD_Int(int(sizeof(spa_meta_region)))));
        params[4] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_VideoTransform), SPA_PARAM_META_size,
            SPA_POD_Int(int(sizeof(spa_meta_videotransform)))));
        pw_stream_update_params(stream, params, 5);
    }
};

namespace {

using State = PipeWireScreenStream::State;

void onProcess(void* data) {
    static_cast<State*>(data)->process();
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format) {
        static_cast<State*>(data)->formatChanged(param);
    }
}

// STREAMING may come again after a pause, so only the first one wakes the constructor. An error
// counts as a failed start before that and as an interrupted connection afterwards.
void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* s = static_cast<State*>(data);
    switch (state) {
    case PW_STREAM_STATE_STREAMING:
        if (!s->running && !s->stopped) {
            s->running = true;
            pw_thread_loop_signal(s->loop, false);
        }
        break;
    case PW_STREAM_STATE_ERROR:
        s->stop(CaptureError(s->running ? CaptureErrorCode::connectionInterrupted
                                        : CaptureErrorCode::failedToStart,
                             std::string("The screen-cast stream failed: ") +
                                 (error != nullptr ? error : "unknown error")));
        break;
    case PW_STREAM_STATE_UNCONNECTED:
        // A stream is also unconnected before it starts, so the state means an end only once it
        // has run.
        if (s->running) {
            s->stop(sourceEnded());
        }
        break;
    default:
        break;
    }
}

// A broken pipe on the core is fatal at any time. Other core errors end the stream only while it
// is starting, and errors on other objects are passed over.
void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* s = static_cast<State*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
        s->stop(connectionLost());
    } else if (id == PW_ID_CORE && !s->running) {
        s->stop(CaptureError(CaptureErrorCode::failedToStart,
                             std::string("PipeWire refused the screen cast: ") +
                                 (message != nullptr ? message : "")));
    }
}

// The registry announces the removal of many objects; only that of the cast's own node matters.
void onGlobalRemove(void* data, std::uint32_t id) {
    auto* s = static_cast<State*>(data);
    if (id == s->node) {
        s->stop(sourceEnded());
    }
}

void onTimer(void* data, std::uint64_t) {
    static_cast<State*>(data)->timerFired();
}

// Callbacks left unset stay null, which PipeWire skips. The table needs static storage because the
// listener keeps a pointer to it; the same holds for the two tables below.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStateChanged;
    e.param_changed = onParamChanged;
    e.process = onProcess;
    return e;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    return e;
}();

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = onGlobalRemove;
    return e;
}();

} // namespace

PipeWireScreenStream::PipeWireScreenStream(std::unique_ptr<PortalScreenCast> session,
                                           ScreenRect frame,
                                           const StreamConfiguration& configuration,
                                           ScreenStreamSink& sink)
    : m_state(std::make_unique<State>(configuration, sink, frame, session->node()))
    , m_session(std::move(session)) {
    State& s = *m_state;
    std::string error;
    // Everything the stream needs is made before the connection's events can arrive.
    m_connection = std::make_unique<PipeWireConnection>(
        m_session->pipeWireFd(), "zin.plio.pipewire", [&](PipeWireConnection& connection) {
            s.loop = connection.threadLoop();
            pw_core_add_listener(connection.core(), &s.coreListener, &kCoreEvents, &s);
            if (connection.registry() != nullptr) {
                pw_registry_add_listener(connection.registry(), &s.registryListener,
                                         &kRegistryEvents, &s);
            }
            s.timer = pw_loop_add_timer(connection.loop(), onTimer, &s);
            s.stream = pw_stream_new(connection.core(), "ZinPlio", streamProperties());
            if (s.stream == nullptr) {
                error = "Could not make a PipeWire stream.";
                return;
            }
            pw_stream_add_listener(s.stream, &s.streamListener, &kStreamEvents, &s);
            std::uint8_t bytes[1024];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
            const spa_pod* params[1];
            params[0] = videoFormats(builder, configuration.width, configuration.height,
                                     rateCeiling(s.interval));
            const int connected =
                pw_stream_connect(s.stream, PW_DIRECTION_INPUT, s.node,
                                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                               PW_STREAM_FLAG_MAP_BUFFERS),
                                  params, 1);
            if (connected < 0) {
                error = "Could not connect the PipeWire stream.";
            }
        });
    pw_thread_loop_lock(s.loop);
    if (error.empty()) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
        while (!s.running && !s.failed && std::chrono::steady_clock::now() < deadline) {
            pw_thread_loop_timed_wait(s.loop, 1);
        }
        if (s.failed) {
            error = s.failure;
        } else if (!s.running) {
            error = "The screen cast did not start.";
        } else {
            // The desktop sends its first picture a moment after the stream runs; the
            // capture runs, as callers expect, once it is here (or after a while anyway:
            // a picture may just be late).
            const auto first = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!s.delivered && !s.stopped && std::chrono::steady_clock::now() < first) {
                pw_thread_loop_timed_wait(s.loop, 1);
            }
        }
    }
    pw_thread_loop_unlock(s.loop);
    if (!error.empty()) {
        // Nothing reached the sink; tear down as the destructor would.
        s.stopped = true;
        tearDown();
        throw CaptureError(CaptureErrorCode::failedToStart, error);
    }
}

PipeWireScreenStream::~PipeWireScreenStream() {
    tearDown();
}

void PipeWireScreenStream::tearDown() {
    if (!m_state) {
        return;
    }
    State& s = *m_state;
    if (m_connection) {
        {
            const PipeWireConnection::Lock lock(*m_connection);
            s.stopped = true;
            if (s.delivered) {
                qCInfo(lcBackendsPortal,
                       "cast ended; pictures not passed on: %lld behind a newer one, %lld "
                       "corrupted, %lld replaced while held for their time slot",
                       static_cast<long long>(s.skipped.older),
                       static_cast<long long>(s.skipped.corrupted),
                       static_cast<long long>(s.skipped.replaced));
            }
            if (s.stream != nullptr) {
                spa_hook_remove(&s.streamListener);
                pw_stream_disconnect(s.stream);
                pw_stream_destroy(s.stream);
                s.stream = nullptr;
            }
            if (s.timer != nullptr) {
                pw_loop_destroy_source(m_connection->loop(), s.timer);
                s.timer = nullptr;
            }
            if (m_connection->registry() != nullptr) {
                spa_hook_remove(&s.registryListener);
            }
            spa_hook_remove(&s.coreListener);
        }
        m_connection.reset();
        s.loop = nullptr;
    }
    m_state.reset();
    // Closing the portal session ends the desktop's side of the cast.
    m_session.reset();
}

namespace {

// What sourceSize() asks of the stream's node, on the PipeWire thread: the pictures'
// size, from the formats the desktop's side offers (its node's EnumFormat). Read, not
// negotiated: a consumer that comes and goes before the real one leaves KWin's window
// cast without cursor metadata for the next.
struct SizeProbe {
    pw_thread_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_node* node = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook nodeListener{};
    std::uint32_t nodeID = 0;
    int syncSeq = -1;
    std::optional<Size> size;
    bool done = false;
};

void onProbeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                  const spa_pod* param) {
    auto* probe = static_cast<SizeProbe*>(data);
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    if (id != SPA_PARAM_EnumFormat || param == nullptr || probe->size ||
        spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
        return;
    }
    const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_size);
    if (prop == nullptr) {
        return;
    }
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    const spa_pod* value = spa_pod_get_values(&prop->value, &count, &choice);
    // Only a size the node holds to: a range says what it could make, not what it shows.
    const bool fixed = choice == SPA_CHOICE_None || (choice == SPA_CHOICE_Enum && count == 2);
    if (value == nullptr || count < 1 || !fixed || value->type != SPA_TYPE_Rectangle) {
        return;
    }
    const auto* rectangle = static_cast<const spa_rectangle*>(SPA_POD_BODY_CONST(value));
    if (rectangle->width > 0 && rectangle->height > 0) {
        probe->size = Size{double(rectangle->width), double(rectangle->height)};
    }
}

const pw_node_events kProbeNodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.param = onProbeParam;
    return e;
}();

void onProbeGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                   const spa_dict*) {
    auto* probe = static_cast<SizeProbe*>(data);
    if (id != probe->nodeID || probe->node != nullptr ||
        std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) {
        return;
    }
    probe->node =
        static_cast<pw_node*>(pw_registry_bind(probe->registry, id, type, PW_VERSION_NODE, 0));
    if (probe->node == nullptr) {
        return;
    }
    pw_node_add_listener(probe->node, &probe->nodeListener, &kProbeNodeEvents, probe);
    pw_node_enum_params(probe->node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
    // Answered after the parameters: the sync that ends the wait from now on.
    probe->syncSeq = pw_core_sync(probe->core, PW_ID_CORE, 0);
}

const pw_registry_events kProbeRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onProbeGlobal;
    return e;
}();

void onProbeDone(void* data, std::uint32_t id, int seq) {
    auto* probe = static_cast<SizeProbe*>(data);
    // The first sync is answered once every global is known (without the node, the wait
    // ends there); binding the node asks for another, answered once its parameters are.
    if (id == PW_ID_CORE && seq == probe->syncSeq) {
        probe->done = true;
        pw_thread_loop_signal(probe->loop, false);
    }
}

void onProbeError(void* data, std::uint32_t id, int, int, const char*) {
    auto* probe = static_cast<SizeProbe*>(data);
    if (id == PW_ID_CORE) {
        probe->done = true;
        pw_thread_loop_signal(probe->loop, false);
    }
}

const pw_core_events kProbeCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = onProbeDone;
    e.error = onProbeError;
    return e;
}();

} // namespace

std::optional<Size> PipeWireScreenStream::sourceSize(const PortalScreenCast& session,
                                                     std::chrono::milliseconds timeout) {
    SizeProbe probe;
    probe.nodeID = session.node();
    std::unique_ptr<PipeWireConnection> connection;
    try {
        connection = std::make_unique<PipeWireConnection>(
            session.pipeWireFd(), "zin.plio.pipewire", [&](PipeWireConnection& c) {
                probe.loop = c.threadLoop();
                probe.core = c.core();
                probe.registry = c.registry();
                pw_core_add_listener(c.core(), &probe.coreListener, &kProbeCoreEvents, &probe);
                if (probe.registry != nullptr) {
                    pw_registry_add_listener(probe.registry, &probe.registryListener,
                                             &kProbeRegistryEvents, &probe);
                    probe.syncSeq = pw_core_sync(c.core(), PW_ID_CORE, 0);
                }
            });
    } catch (const CaptureError&) {
        return std::nullopt;
    }
    const PipeWireConnection::Lock lock(*connection);
    if (probe.registry != nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!probe.done && std::chrono::steady_clock::now() < deadline) {
            pw_thread_loop_timed_wait(probe.loop, 1);
        }
    }
    if (probe.node != nullptr) {
        spa_hook_remove(&probe.nodeListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(probe.node));
    }
    if (probe.registry != nullptr) {
        spa_hook_remove(&probe.registryListener);
    }
    spa_hook_remove(&probe.coreListener);
    return probe.size;
}

} // namespace zin
