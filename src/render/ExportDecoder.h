// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/AssetReader.h"
#include "media/SampleBuffer.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zin {

// Decodes a video track ahead of the export loop, on a thread of its own, so that
// decoding overlaps rendering: the thread pulls pictures out of a started reader's
// output into a short queue and waits while the queue is full.
//
// `next` belongs to one consumer thread; the destructor may run on any thread but
// not while `next` runs. Decoded pictures come from the reader's pool; the queue
// holds at most `depth` of them.
class ExportDecoder {
public:
    // `output` must belong to a reader that has started reading. Starts the thread.
    explicit ExportDecoder(std::shared_ptr<AssetReaderOutput> output, std::size_t depth = 2);
    // Stops the thread (a picture being decoded is finished first) and joins it.
    ~ExportDecoder();
    ExportDecoder(const ExportDecoder&) = delete;
    ExportDecoder& operator=(const ExportDecoder&) = delete;

    // The next picture in presentation order; none once the output has no more (its
    // end, a failure or a cancelled reader: the reader's status tells which). Blocks
    // while the thread is behind.
    std::optional<SampleBuffer> next();

private:
    void run();

    std::shared_ptr<AssetReaderOutput> m_output;
    const std::size_t m_depth;
    std::mutex m_mutex;
    std::condition_variable m_changed; // a picture was queued or taken, the end, stop
    std::deque<SampleBuffer> m_queue;
    bool m_ended = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace zin
