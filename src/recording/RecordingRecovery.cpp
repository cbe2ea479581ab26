// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingRecovery.h"

#include "i18n/L.h"
#include "media/MediaAsset.h"
#include "recording/PlioError.h"
#include "recording/RecordingFolder.h"
#include "recording/TrackJournal.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace zin::RecordingRecovery {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a lookup that fails count as an absent file instead of throwing.
bool holds(const fs::path& folder, const char* name) {
    std::error_code ignored;
    return fs::exists(folder / name, ignored);
}

} // namespace

bool isBeingRecorded(const fs::path& folder) {
    try {
        return !JournalLock::tryTake(RecordingFolder::journal(folder));
    } catch (const fs::filesystem_error&) {
        return false; // no journal (or none we could open): nobody records into it
    }
}

bool isInterrupted(const fs::path& folder) {
    return holds(folder, RecordingFolder::movieName) &&
           holds(folder, RecordingFolder::journalName) &&
           !holds(folder, RecordingFolder::trackName);
}

double playableSeconds(const fs::path& movie) {
    // As for loading: a FIFO would block the demuxer (and the launch's recovery with it),
    // and a device would feed it without end.
    std::error_code error;
    if (!fs::is_regular_file(fs::status(movie, error))) {
        throw MediaError(movie.string() + ": not a regular file");
    }
    const MediaAsset asset(movie);
    if (asset.loadTracks(MediaType::video).empty()) {
        throw MediaWithoutTracksError(movie.string() + ": no video track");
    }
    const double seconds = asset.durationSeconds();
    // A NaN or negative length would let a track claim any duration.
    if (!(seconds >= 0)) {
        throw MediaError(movie.string() + ": no playable length");
    }
    return seconds;
}

Track cutToMovie(Track track, double seconds) {
    track.duration = std::min(track.duration, seconds);
    // Compares with the duration already cut above. With duration 10 and seconds 8.5 the duration
    // becomes 8.5; a sample at 8.5 stays and one at 8.6 goes.
    std::erase_if(track.samples, [&](const CursorSample& s) { return s.t > track.duration; });
    return track;
}

PlioRecording recover(const fs::path& folder, JournalNeed need) {
    const fs::path journalFile = RecordingFolder::journal(folder);
    auto finishable = [&] {
        return holds(folder, RecordingFolder::movieName) &&
               !holds(folder, RecordingFolder::trackName) &&
               (need == JournalNeed::optional || holds(folder, RecordingFolder::journalName));
    };
    if (!finishable()) {
        throw PlioError(L("Không khôi phục được bản quay này."));
    }
    // Held until the folder is finished: a live recorder holds it for as long as it
    // writes, and a second recovery waits its turn by failing.
    std::optional<JournalLock> lock;
    bool journalUsable = true;
    try {
        lock = JournalLock::tryTake(journalFile);
        if (!lock) {
            throw PlioError(L("Bản quay này vẫn đang được ghi. Hãy dừng bản quay rồi mở lại."));
        }
    } catch (const fs::filesystem_error&) {
        // None, or not a file: no recorder writes it.
        if (need == JournalNeed::required) {
            throw PlioError(L("Không khôi phục được bản quay này."));
        }
        journalUsable = false;
    }
    // A recorder that finished while we looked wrote track.json before it removed (and
    // unlocked) its journal.
    if (!finishable()) {
        throw PlioError(L("Không khôi phục được bản quay này."));
    }

    Track track;
    double playable = 0;
    std::string notice;
    try {
        const fs::path movie = RecordingFolder::movie(folder);
        playable = playableSeconds(movie);
        std::optional<TrackJournal::Contents> journal;
        try {
            if (journalUsable) {
                journal = TrackJournal::read(journalFile);
            }
        } catch (const std::exception&) {
            if (need == JournalNeed::required) {
                throw;
            }
        }
        if (journal) {
            track.width = journal->width;
            track.height = journal->height;
            track.duration = journal->samples.empty() ? playable : journal->samples.back().t;
            track.samples = std::move(journal->samples);
            if (!journal->audio.empty()) {
                track.audio = std::move(journal->audio);
            }
        } else {
            // What the movie itself says. The recorder adds the computer's sound before
            // the microphone's.
            const MediaAsset asset(movie);
            const AssetTrack picture = asset.loadTracks(MediaType::video).front();
            track.width = picture.width;
            track.height = picture.height;
            track.duration = playable;
            const std::size_t sounds = asset.loadTracks(MediaType::audio).size();
            const std::vector<std::string> kinds{"system", "mic"};
            if (sounds > 0) {
                track.audio.emplace(
                    kinds.begin(),
                    kinds.begin() + std::ptrdiff_t(std::min<std::size_t>(sounds, kinds.size())));
            }
            notice = L("Không đọc được đường đi của con trỏ trong bản quay này, nên video được "
                       "mở mà không có con trỏ và cú nhấp.");
        }
    } catch (const std::exception&) {
        // The journal's or the movie's own text means nothing to the user; either way
        // there is nothing to rebuild the recording from.
        throw PlioError(L("Không khôi phục được bản quay này."));
    }
    cutToMovie(std::move(track), playable).write(RecordingFolder::track(folder));
    std::error_code ignored;
    fs::remove(journalFile, ignored);
    PlioRecording recording = PlioRecording::load(folder);
    recording.notice = std::move(notice);
    return recording;
}

namespace {

// Removes the movie and the journal of an interrupted `folder` whose movie is empty (a
// regular file of no bytes), then the folder when nothing else is in it. False, with
// nothing removed, for any other folder, and for one being recorded.
bool removeIfEmpty(const fs::path& folder) {
    std::error_code error;
    const fs::path movie = RecordingFolder::movie(folder);
    auto emptyMovie = [&] {
        const fs::file_status status = fs::symlink_status(movie, error);
        return !error && fs::is_regular_file(status) && fs::file_size(movie, error) == 0 && !error;
    };
    if (!emptyMovie()) {
        return false;
    }
    std::optional<JournalLock> lock;
    try {
        lock = JournalLock::tryTake(RecordingFolder::journal(folder));
    } catch (const fs::filesystem_error&) {
        return false;
    }
    // Looked at again under the lock: a recorder may have been starting.
    if (!lock || !isInterrupted(folder) || !emptyMovie()) {
        return false;
    }
    if (!fs::remove(movie, error)) {
        return false;
    }
    fs::remove(RecordingFolder::journal(folder), error);
    fs::remove(folder, error); // only when empty
    return true;
}

} // namespace

RecoveryReport recoverAll(const fs::path& root) {
    std::vector<fs::path> candidates;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.' && isInterrupted(it->path())) {
            candidates.push_back(it->path());
        }
    }
    std::sort(candidates.begin(), candidates.end());
    RecoveryReport report;
    for (const fs::path& folder : candidates) {
        if (removeIfEmpty(folder)) {
            report.removed.push_back(folder);
            continue;
        }
        try {
            recover(folder);
            report.recovered.push_back(folder);
        } catch (const std::exception&) {
            // Left for the user to look at; the others are still recovered.
        }
    }
    return report;
}

PlioRecording loadRecovering(const fs::path& folder) {
    // Also a folder whose movie is not there yet, or whose track.json is missing for
    // another reason: while it is recorded, there is nothing to open.
    if (isBeingRecorded(folder)) {
        throw PlioError(L("Bản quay này vẫn đang được ghi. Hãy dừng bản quay rồi mở lại."));
    }
    const bool cutOff =
        holds(folder, RecordingFolder::movieName) && !holds(folder, RecordingFolder::trackName);
    return cutOff ? recover(folder, JournalNeed::optional) : PlioRecording::load(folder);
}

} // namespace zin::RecordingRecovery
