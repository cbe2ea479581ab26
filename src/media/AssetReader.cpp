// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/AssetReader.h"

#include "media/FFmpeg.h"
#include "media/SharedDemuxer.h"

#include <stdexcept>

namespace zin {

// Runs a reader and its outputs through one shared status: outputs are added, startReading() opens
// them all, and each is then pulled until it gives none. The state object here is held by the
// reader and by every added output, so an output can still ask for the status after the reader is
// gone. A failure in one output stops the others at their next call, and the reader completes when
// the last output ends. Each output's mutex guards its decoding; the state's own mutex is taken
// inside it and held only briefly, never while calling out.
class AssetReaderState {
public:
    AssetReader::Status status() const {
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    std::optional<MediaError> error() const {
        std::lock_guard lock(m_mutex);
        return m_error;
    }
    void start(int outputs) {
        std::lock_guard lock(m_mutex);
        m_status = AssetReader::Status::reading;
        m_remaining = outputs;
    }
    // Counts while opening (unknown) and while reading. A completed, cancelled or already failed
    // reader keeps its status, and the first error stays.
    void fail(const MediaError& error) {
        std::lock_guard lock(m_mutex);
        if (m_status == AssetReader::Status::reading || m_status == AssetReader::Status::unknown) {
            m_status = AssetReader::Status::failed;
            m_error = error;
        }
    }
    void outputEnded() {
        std::lock_guard lock(m_mutex);
        // With two outputs the count goes 2, 1, 0, and only the second end completes the reader. A
        // reader that failed or was cancelled meanwhile stays so.
        if (--m_remaining == 0 && m_status == AssetReader::Status::reading) {
            m_status = AssetReader::Status::completed;
        }
    }
    // True only for the call that made the change, so the caller releases the outputs once.
    // Cancelling before the start also counts, and startReading() then refuses.
    bool cancel() {
        std::lock_guard lock(m_mutex);
        if (m_status == AssetReader::Status::unknown || m_status == AssetReader::Status::reading) {
            m_status = AssetReader::Status::cancelled;
            return true;
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    AssetReader::Status m_status = AssetReader::Status::unknown;
    std::optional<MediaError> m_error;
    int m_remaining = 0;
};

MediaTime MediaTimeRange::end() const {
    return duration.isValid() ? start + duration : MediaTime::invalid();
}

AssetReaderOutput::~AssetReaderOutput() = default;

// Holds the output's mutex through the whole decode, so closing from another thread waits for the
// buffer in progress.
std::optional<SampleBuffer> AssetReaderOutput::copyNextSampleBuffer() {
    std::lock_guard lock(m_mutex);
    if (!m_reader || !m_open || m_ended || m_reader->status() != AssetReader::Status::reading) {
        return std::nullopt;
    }
    try {
        std::optional<SampleBuffer> buffer = readNext();
        if (!buffer) {
            // Set so that later calls return early and this output reports its end just once.
            m_ended = true;
            close();
            m_reader->outputEnded();
        }
        return buffer;
    } catch (const MediaError& error) {
        m_reader->fail(error);
    } catch (const std::exception& error) {
        m_reader->fail(MediaError(error.what()));
    }
    // Reached only after an exception. m_open stays true here, so the reader may call close()
    // again later: close() has to stand repeated calls.
    m_ended = true;
    close();
    return std::nullopt;
}

AssetReader::AssetReader(const MediaAsset& asset)
    : m_url(asset.url())
    , m_state(std::make_shared<AssetReaderState>()) {
    quietFFmpegLogs();
}

AssetReader::AssetReader(const MediaAsset& asset, std::shared_ptr<SharedDemuxer> demuxer)
    : AssetReader(asset) {
    std::error_code error;
    // Equal paths pass without touching the disk; otherwise equivalent() accepts two spellings of
    // one file. With the error code it returns false instead of throwing, so a path it cannot look
    // up counts as another file.
    if (!demuxer ||
        (demuxer->url() != m_url && !std::filesystem::equivalent(demuxer->url(), m_url, error))) {
        throw std::invalid_argument("AssetReader: the demuxer does not read the asset's file");
    }
    m_demuxer = std::move(demuxer);
}

// Callers may still hold the outputs. Clearing m_open makes their later calls give none even if
// the status still says reading.
AssetReader::~AssetReader() {
    for (const auto& output : m_outputs) {
        std::lock_guard lock(output->m_mutex);
        if (output->m_open) {
            output->close();
            output->m_open = false;
        }
    }
}

bool AssetReader::canAdd(const AssetReaderOutput& output) const {
    std::lock_guard lock(output.m_mutex);
    // m_reader is never cleared, so an output belongs to its first reader for good.
    return m_state->status() == Status::unknown && !output.m_reader;
}

void AssetReader::add(std::shared_ptr<AssetReaderOutput> output) {
    if (!output || !canAdd(*output)) {
        throw std::logic_error("AssetReader::add: the output cannot be added now");
    }
    {
        // Taken only after canAdd() has returned, since that locks the same non-recursive mutex.
        std::lock_guard lock(output->m_mutex);
        output->m_reader = m_state;
    }
    m_outputs.push_back(std::move(output));
}

void AssetReader::setTimeRange(MediaTimeRange range) {
    if (m_state->status() != Status::unknown) {
        throw std::logic_error("AssetReader::setTimeRange: reading has started");
    }
    // A duration with its valid flag off means "to the end" and passes, as does zero. One with the
    // flag on that still fails isValid() is refused.
    if (!range.start.isValid() || range.start < MediaTime::zero() ||
        (range.duration.isValid() && range.duration < MediaTime::zero()) ||
        (range.duration.valid && !range.duration.isValid())) {
        throw std::invalid_argument("AssetReader::setTimeRange: invalid range");
    }
    m_timeRange = range;
}

bool AssetReader::startReading() {
    if (m_state->status() != Status::unknown) {
        return false;
    }
    try {
        if (m_outputs.empty()) {
            throw MediaError(m_url.string() + ": a reader needs at least one output");
        }
        for (const auto& output : m_outputs) {
            std::lock_guard lock(output->m_mutex);
            // The shared demuxer serves only a range from the movie's start; for a later one the
            // output gets none and opens the file itself.
            output->m_demuxer = m_timeRange.start <= MediaTime::zero() ? m_demuxer : nullptr;
            output->open(m_url, m_timeRange);
            output->m_open = true;
        }
    } catch (const MediaError& error) {
        m_state->fail(error);
    } catch (const std::exception& error) {
        m_state->fail(MediaError(m_url.string() + ": " + error.what()));
    }
    if (m_state->status() == Status::failed) {
        // Closes every output, including those the failed loop never reached, so close() must also
        // cope with an output that was not opened.
        for (const auto& output : m_outputs) {
            std::lock_guard lock(output->m_mutex);
            output->close();
            output->m_open = false;
        }
        return false;
    }
    // Only now does the status become reading; until all outputs are open, copyNextSampleBuffer()
    // gives none.
    m_state->start(static_cast<int>(m_outputs.size()));
    return true;
}

void AssetReader::cancelReading() {
    // The status changes before any output is closed, so no new read begins while the loop waits
    // for those in progress.
    if (!m_state->cancel()) {
        return;
    }
    for (const auto& output : m_outputs) {
        std::lock_guard lock(output->m_mutex);
        output->close();
        output->m_open = false;
    }
}

AssetReader::Status AssetReader::status() const {
    return m_state->status();
}

std::optional<MediaError> AssetReader::error() const {
    return m_state->error();
}

} // namespace zin
