// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The x264 settings a movie was encoded with, as x264 writes them into its first picture,
// and the ones two movies differ in: the recording benches check with these that both
// sides of a comparison did the same encoder work.

#include <map>
#include <sstream>
#include <string>

namespace zin::bench {

using X264Settings = std::map<std::string, std::string>;

// From the bytes of a movie file; empty when it holds no x264 settings text.
inline X264Settings x264Settings(const std::string& movieBytes) {
    X264Settings settings;
    const std::size_t at = movieBytes.find("x264 - core");
    if (at == std::string::npos) {
        return settings;
    }
    const std::size_t options = movieBytes.find("options: ", at);
    const std::size_t end = movieBytes.find('\0', at);
    if (options != std::string::npos && options < end) {
        std::istringstream words(movieBytes.substr(options + 9, end - options - 9));
        for (std::string word; words >> word;) {
            const std::size_t eq = word.find('=');
            if (eq != std::string::npos) {
                settings[word.substr(0, eq)] = word.substr(eq + 1);
            }
        }
    }
    return settings;
}

// " key ours/peer" for every setting that differs ("-" where one side has none); empty
// when they agree.
inline std::string differingX264Settings(const X264Settings& ours, const X264Settings& peer) {
    std::string differing;
    X264Settings keys = ours;
    keys.insert(peer.begin(), peer.end());
    for (const auto& entry : keys) {
        const std::string& key = entry.first;
        const auto a = ours.find(key);
        const auto b = peer.find(key);
        const std::string left = a == ours.end() ? "-" : a->second;
        const std::string right = b == peer.end() ? "-" : b->second;
        if (left != right) {
            differing += " " + key + " " + left + "/" + right;
        }
    }
    return differing;
}

} // namespace zin::bench
