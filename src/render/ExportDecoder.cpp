// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/ExportDecoder.h"

#include <algorithm>
#include <utility>

namespace zin {

// Runs a bounded queue between one decoding thread and one consumer. run fills m_queue up to
// m_depth and next empties it from the front, both waiting on m_changed under m_mutex. The thread
// starts in the constructor body, once the members it uses are initialized.
ExportDecoder::ExportDecoder(std::shared_ptr<AssetReaderOutput> output, std::size_t depth)
    : m_output(std::move(output))
    , m_depth(std::max<std::size_t>(depth, 1)) {
    m_thread = std::thread([this] { run(); });
}

ExportDecoder::~ExportDecoder() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::optional<SampleBuffer> ExportDecoder::next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_queue.empty() || m_ended; });
    // Empty after the wait means the end was reached; pictures queued before the end are still
    // handed out first.
    if (m_queue.empty()) {
        return std::nullopt;
    }
    SampleBuffer buffer = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    m_changed.notify_all();
    return buffer;
}

void ExportDecoder::run() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // Room found here still exists after the unlocked decode, because only this thread
            // adds to the queue.
            m_changed.wait(lock, [&] { return m_stop || m_queue.size() < m_depth; });
            if (m_stop) {
                break;
            }
        }
        // Decoding happens outside the lock: the consumer keeps taking what is queued.
        std::optional<SampleBuffer> buffer = m_output->copyNextSampleBuffer();
        std::lock_guard lock(m_mutex);
        if (!buffer) {
            break;
        }
        m_queue.push_back(std::move(*buffer));
        m_changed.notify_all();
    }
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

} // namespace zin
