// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/OwnPlayback.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zin::OwnPlayback {

namespace {

struct State {
    std::mutex mutex;
    int holds = 0;
    int nextKey = 1;
    std::map<int, std::shared_ptr<std::function<void(bool)>>> observers;
    // Serialises the observers' calls, so removeObserver can wait for one in progress
    // and a release never overtakes the take it follows.
    std::recursive_mutex calling;
};

State& state() {
    static State* s = new State; // outlives every static object that holds a Hold
    return *s;
}

void notify(bool nowHeld) {
    State& s = state();
    std::lock_guard calling(s.calling);
    std::vector<std::shared_ptr<std::function<void(bool)>>> observers;
    {
        std::lock_guard lock(s.mutex);
        // A change undone by another thread meanwhile is told by that thread.
        if ((s.holds > 0) != nowHeld) {
            return;
        }
        for (const auto& [key, observer] : s.observers) {
            observers.push_back(observer);
        }
    }
    for (const auto& observer : observers) {
        (*observer)(nowHeld);
    }
}

} // namespace

Hold::Hold() {
    bool first = false;
    {
        std::lock_guard lock(state().mutex);
        first = state().holds++ == 0;
    }
    if (first) {
        notify(true);
    }
}

Hold::~Hold() {
    bool last = false;
    {
        std::lock_guard lock(state().mutex);
        last = --state().holds == 0;
    }
    if (last) {
        notify(false);
    }
}

bool held() {
    std::lock_guard lock(state().mutex);
    return state().holds > 0;
}

int addObserver(std::function<void(bool held)> observer) {
    std::lock_guard lock(state().mutex);
    const int key = state().nextKey++;
    state().observers.emplace(key,
                              std::make_shared<std::function<void(bool)>>(std::move(observer)));
    return key;
}

void removeObserver(int key) {
    State& s = state();
    std::lock_guard calling(s.calling);
    std::lock_guard lock(s.mutex);
    s.observers.erase(key);
}

} // namespace zin::OwnPlayback
