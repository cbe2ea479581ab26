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
// PlioRecording::load(folder). Throws PlioError "Không khôi phục được bản quay này."
// when the folder is not interrupted, the journal cannot be read, or the movie holds
// nothing playable; the folder is then left as it was. Errors of writing track.json
// and of loading are passed on unchanged.
PlioRecording recover(const std::filesystem::path& folder);

// Recovers every interrupted non-hidden folder directly inside `root` (the recordings
// root) and returns the folders recovered, in name order. Folders that cannot be
// recovered are left as they are. Never throws (a root that cannot be listed: none).
std::vector<std::filesystem::path> recoverAll(const std::filesystem::path& root);

// For opening a folder in the editor: recover(folder) when it is interrupted, else
// PlioRecording::load(folder). Throws as those do.
PlioRecording loadRecovering(const std::filesystem::path& folder);

} // namespace RecordingRecovery

} // namespace zin
