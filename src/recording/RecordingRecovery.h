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

// Whether `folder` holds video.mov and track.journal and no track.json.
bool isInterrupted(const std::filesystem::path& folder);

// The length in seconds of what the movie at `movie` holds, as the editor would play
// it. Throws MediaError (MediaWithoutTracksError for a file with no fragment yet).
double playableSeconds(const std::filesystem::path& movie);

// `track` without what lies beyond `seconds` of movie: samples after it are dropped and
// the duration is at most `seconds`.
Track cutToMovie(Track track, double seconds);

// Finishes an interrupted folder: writes track.json from the journal, cut to the
// movie's playable length (its duration: the journal's last sample time or, with no
// samples, the movie's length, whichever is shorter), removes the journal, and returns
// PlioRecording::load(folder). The journal's lock is held meanwhile. Throws PlioError
// "Bản quay này vẫn đang được ghi. …" when a live recorder holds it (isBeingRecorded),
// and "Không khôi phục được bản quay này." when the folder is not interrupted, the
// journal cannot be read, or the movie holds nothing playable; the folder is then left
// as it was. Errors of writing track.json
// and of loading are passed on unchanged.
PlioRecording recover(const std::filesystem::path& folder);

// Recovers every interrupted non-hidden folder directly inside `root` (the recordings
// root) and returns the folders recovered, in name order. Folders that cannot be
// recovered, and those still being recorded, are left as they are. Never throws (a root that cannot
// be listed: none).
std::vector<std::filesystem::path> recoverAll(const std::filesystem::path& root);

// For opening a folder in the editor: recover(folder) when it is interrupted, else
// PlioRecording::load(folder). Throws as those do, and PlioError "Bản quay này vẫn
// đang được ghi. …" for a folder being recorded, whatever it holds yet.
PlioRecording loadRecovering(const std::filesystem::path& folder);

} // namespace RecordingRecovery

} // namespace zin
