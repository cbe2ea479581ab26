// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace zin::OwnPlayback {

// While a recording takes the computer's sound (the default output's monitor), the
// sounds this process plays itself (the editor's preview, the theme sounds) would land
// in the recording's "system" track. A hold keeps them quiet: while any hold lives,
// `SoundServer::play` and the sound theme play nothing and the preview's sound stops.
//
// Holds nest; the first one taken and the last one released tell every observer. Any
// thread; observers run on the thread that took or released the hold, after the state
// changed, with no lock held.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

// Whether a hold lives now.
bool held();

// Calls `observer(held)` at each change from no hold to some and back. Returns a key
// for `removeObserver`, which waits for a call in progress on another thread to end.
int addObserver(std::function<void(bool held)> observer);
void removeObserver(int key);

} // namespace zin::OwnPlayback
