// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/PlioRecording.h"
#include "recording/Track.h"

#include <filesystem>
#include <vector>

namespace zin {

// Finishing recording folders whose recorder died (killed, crashed, power lost) before
// it wrote track.json: the folder then holds video.mov (playable up to its last complete
// fragment) and the track journal (TrackJournal) but no track.json.
//
// Blocking (opens movies): call off the UI thread. Any thread; two recoveries of the
// same folder at the same time are not supported.
namespace RecordingRecovery {

// Whether a recorder, alive in this process or another, holds the lock of `folder`'s
// track journal (JournalLock): it is still recording into the folder, and nothing may
// finish, change or remove it. False when there is no journal.
bool isBeingRecorded(const std::filesystem::path& folder);

// What recover() does with a folder whose journal is missing or cannot be read.
enum class JournalNeed {
    // The folder is left as it was: nobody asked (the recovery at launch).
    required,
    // The user asked for the folder: its movie plays, so the track is rebuilt from what
    // the movie says (its picture size and length, an empty cursor track, its sound
    // tracks as "system" then "mic"), and PlioRecording::notice says what was lost.
    optional,
};

// Whether `folder` holds video.mov and track.journal and no track.json.
bool isInterrupted(const std::filesystem::path& folder);

// The length in seconds of what the movie at `movie` holds, as the editor would play
// it. Throws MediaError (MediaWithoutTracksError for a file with no fragment yet), also
// for anything but a regular file, which is never opened (a FIFO would block).
double playableSeconds(const std::filesystem::path& movie);

// `track` without what lies beyond `seconds` of movie: samples after it are dropped and
// the duration is at most `seconds`.
Track cutToMovie(Track track, double seconds);

// Finishes an interrupted folder: writes track.json from the journal, cut to the
// movie's playable length (its duration: the journal's last sample time or, with no
// samples, the movie's length, whichever is shorter), removes the journal, and returns
// PlioRecording::load(folder). The journal's lock is held meanwhile. With
// JournalNeed::optional also a folder with video.mov and no track.json whose journal is
// missing or unreadable (see JournalNeed). Throws PlioError "Bản quay này vẫn đang được
// ghi. …" when a live recorder holds the lock (isBeingRecorded), and "Không khôi phục
// được bản quay này." when the folder is not interrupted, the journal is needed and
// cannot be read, or the movie holds nothing playable; the folder is then left as it
// was. Only regular files are read, and the journal only up to a size no real one
// reaches: a FIFO in a file's place never blocks, and a device or a huge file never
// fills the memory. Errors of writing track.json and of loading are passed on
// unchanged.
PlioRecording recover(const std::filesystem::path& folder,
                      JournalNeed need = JournalNeed::required);

// What recoverAll() did.
struct RecoveryReport {
    std::vector<std::filesystem::path> recovered; // finished, in name order
    // Removed, in name order: interrupted before the movie got its first fragment
    // (video.mov empty), so nothing in them could ever play. Only the movie and the
    // journal are removed, and then the folder if that left it empty.
    std::vector<std::filesystem::path> removed;
};

// Recovers every interrupted non-hidden folder directly inside `root` (the recordings
// root), and removes those with an empty movie. Folders that cannot be recovered, and
// those still being recorded, are left as they are. Never throws (a root that cannot be
// listed: nothing done).
RecoveryReport recoverAll(const std::filesystem::path& root);

// For opening a folder in the editor, which the user asked for: recover(folder,
// JournalNeed::optional) when it holds video.mov and no track.json, else
// PlioRecording::load(folder). Throws as those do, and PlioError "Bản quay này vẫn
// đang được ghi. …" for a folder being recorded, whatever it holds yet.
PlioRecording loadRecovering(const std::filesystem::path& folder);

} // namespace RecordingRecovery

} // namespace zin
