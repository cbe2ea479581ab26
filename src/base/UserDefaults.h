// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zin {

// The user's choices ("recordSystemAudio", "ZinLanguage", the editor settings, ...):
// a typed key-value store kept as one JSON object in
// $XDG_CONFIG_HOME/ZinPlio/defaults.json.
//
// Reading conventions (the callers rely on them): an absent Bool reads false, an
// absent number 0, an absent text or list none; `hasObject` tells whether anything
// is stored at all. A stored value of another type converts where that is natural
// (a number read as Bool is true when non-zero, an integer read as Double, "YES"/"true"
// read as Bool); anything else reads as absent.
//
// Every setter replaces the file atomically before it returns; the file is made 0600
// (it holds the screen-cast restore token). A file that cannot be read, is larger
// than maxFileBytes, does not hold a JSON object, or is a folder is never overwritten:
// it is renamed aside (defaults.json.corrupt-<time>) and the store starts empty; if
// even that fails the store keeps its values in memory only. Anything else at that
// path (a FIFO, a device, a link to one) is neither read to its end nor moved: the
// store starts empty and keeps its values in memory only.
// Construction never throws and never blocks on what it finds there.
//
// Thread-safe: any method from any thread.
class UserDefaults {
public:
    // Largest settings file read; a larger one counts as corrupt.
    static constexpr std::int64_t maxFileBytes = 16 << 20;

    // The process-wide store, made on first use.
    static UserDefaults& standard();

    // A store backed by `file` (tests, tools; empty: none). The file is read now.
    explicit UserDefaults(std::filesystem::path file);

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    bool hasObject(std::string_view key) const;
    // The stored object when it is a Bool; none when absent or of any other type (no
    // conversion).
    std::optional<bool> storedBool(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;

    void setBool(std::string_view key, bool value);
    void setDouble(std::string_view key, double value);
    void setInteger(std::string_view key, std::int64_t value);
    void setString(std::string_view key, std::string_view value);
    void setStringArray(std::string_view key, const std::vector<std::string>& value);
    void removeObject(std::string_view key);

    const std::filesystem::path& filePath() const { return m_file; }

    // Where the standard store lives: $XDG_CONFIG_HOME when absolute, else
    // homeFolder()/.config, then /ZinPlio/defaults.json. Empty when there is no home:
    // a store of an empty path keeps its values in memory only.
    static std::filesystem::path standardPath();

private:
    void load();
    void store(); // called with m_mutex held
    void set(std::string_view key, const QJsonValue& value);

    const std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
    bool m_persist = true;
};

} // namespace zin
