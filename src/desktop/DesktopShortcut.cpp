// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/DesktopShortcut.h"

#include "desktop/LoginItem.h"
#include "i18n/L.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

namespace zin::DesktopShortcut {

namespace {

namespace fs = std::filesystem;

// Reads and adds GNOME custom shortcuts by running the gsettings tool and parsing the text it
// prints. Reading has two levels: the list key yields item paths, then each path takes one run per
// field. Adding reads the same list, fills in a new item and only then writes the list back with
// the new path at its end. Nothing is cached, so a call starts from the settings as they stand.
// Two quoting layers stay apart: quoteString and parseString handle GVariant text, shellWord and
// shellWords the command line stored inside it.
constexpr const char* kListSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kListKey = "custom-keybindings";
constexpr const char* kItemSchema =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kItemFolder =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// `ok` needs a normal exit with code 0. `out` keeps the newline the tool prints, while `err` is
// trimmed because it ends up in a message.
struct Outcome {
    bool ok = false;
    std::string out;
    std::string err;
};

Outcome gsettings(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("gsettings"), arguments);
    Outcome outcome;
    if (!process.waitForStarted(5000)) {
        outcome.err = "gsettings could not be started";
        return outcome;
    }
    if (!process.waitForFinished(5000)) {
        // The second wait gives the killed process up to a second to end before QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(1000);
        outcome.err = "gsettings did not answer";
        return outcome;
    }
    outcome.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    outcome.out = process.readAllStandardOutput().toStdString();
    outcome.err = QString::fromUtf8(process.readAllStandardError()).trimmed().toStdString();
    return outcome;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The item schema is relocatable, so gsettings needs to be told the path too, in the form
// SCHEMA:PATH.
QString itemSchema(const std::string& path) {
    return q(std::string(kItemSchema) + ":" + path);
}

// Reads one string literal at `at` (which holds its quote) and moves `at` past it.
std::optional<std::string> readLiteral(const std::string& text, std::size_t& at) {
    const char quote = text[at];
    std::string value;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == quote) {
            at = i + 1;
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash as the last character leaves the literal unclosed: the result is none and
        // `at` stays on the opening quote.
        if (++i >= text.size()) {
            break;
        }
        switch (text[i]) {
        case 'n':
            value += '\n';
            break;
        case 't':
            value += '\t';
            break;
        case 'r':
            value += '\r';
            break;
        default:
            value += text[i]; // \\, \', \" and anything else stand for themselves
            break;
        }
    }
    return std::nullopt;
}

// Every string literal of a printed array of strings ("@as []", "['a', 'b']").
std::vector<std::string> parseStrings(const std::string& text) {
    std::vector<std::string> values;
    // Brackets, commas and the `@as` prefix are stepped over one character at a time, while
    // readLiteral jumps past each closing quote. `@as []` holds no quote and gives an empty
    // vector.
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\'' || text[at] == '"') {
            std::optional<std::string> value = readLiteral(text, at);
            // An unclosed literal did not move `at`, so going on would read it again forever. The
            // values found before it are kept.
            if (!value) {
                break;
            }
            values.push_back(std::move(*value));
        } else {
            ++at;
        }
    }
    return values;
}

// A failed read and a text that is no literal both come back as an empty string, just like a field
// that is empty.
std::string stringValue(const std::string& path, const char* key) {
    const Outcome got = gsettings({QStringLiteral("get"), itemSchema(path), q(key)});
    if (!got.ok) {
        return {};
    }
    std::string text = got.out;
    // parseString wants the closing quote to be the last character, so the printed newline has to
    // go first.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return parseString(text).value_or(std::string());
}

std::optional<std::string> failed(const Outcome& outcome) {
    return L("Không thêm được phím tắt vào cài đặt của GNOME: %@",
             outcome.err.empty() ? std::string("gsettings") : outcome.err);
}

// Quotes a word for the shell-like splitting of a shortcut's command where it needs it.
std::string shellWord(const std::string& word) {
    // An empty word is not plain: it must come out as '' or the later split would lose it.
    bool plain = !word.empty();
    for (const char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' ||
                          c == '+';
        plain = plain && safe;
    }
    if (plain) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        // Single quotes allow no escape inside, so the quoting is closed, an escaped quote added
        // and the quoting reopened: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The words of a command as a shell would split them (quotes and backslashes).
std::vector<std::string> shellWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    // Tracked apart from `word` so that '' still counts as a word, though an empty one.
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quote != 0) {
            if (c == quote) {
                // Closing a quote does not end the word: 'a'b gives ab.
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < command.size()) {
                word += command[++i];
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to push it; text behind an unclosed quote is kept here
    // too.
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace

std::string quoteString(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

std::optional<std::string> parseString(const std::string& text) {
    if (text.size() < 2 || (text.front() != '\'' && text.front() != '"')) {
        return std::nullopt;
    }
    std::size_t at = 0;
    std::optional<std::string> value = readLiteral(text, at);
    // The literal must fill the whole text: 'a' 'b' stops after the first one and gives none.
    if (!value || at != text.size()) {
        return std::nullopt;
    }
    return value;
}

bool available() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    bool gnome = false;
    // The variable is a colon-separated list, so ubuntu:GNOME matches on its second name. Unset
    // reads as empty and gives false.
    std::istringstream names(desktops != nullptr ? desktops : "");
    for (std::string name; std::getline(names, name, ':');) {
        gnome = gnome || q(name).compare(QStringLiteral("GNOME"), Qt::CaseInsensitive) == 0;
    }
    // The tool runs only once the name matched. If it does not start or answer, `out` is empty and
    // the comparison fails.
    return gnome &&
           gsettings({QStringLiteral("writable"), q(kListSchema), q(kListKey)}).out == "true\n";
}

std::vector<Binding> customBindings() {
    const Outcome list = gsettings({QStringLiteral("get"), q(kListSchema), q(kListKey)});
    std::vector<Binding> bindings;
    if (!list.ok) {
        return bindings;
    }
    for (const std::string& path : parseStrings(list.out)) {
        // Three runs per shortcut: ten shortcuts take 31 with the list.
        bindings.push_back({path, stringValue(path, "name"), stringValue(path, "command"),
                            stringValue(path, "binding")});
    }
    return bindings;
}

bool togglesRecording(const Binding& binding) {
    const std::vector<std::string> words = shellWords(binding.command);
    // Only the first word's file name counts, so zinplio matches with or without a folder in
    // front.
    if (words.empty() || fs::path(words.front()).filename() != "zinplio") {
        return false;
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--toggle-recording") {
            return true;
        }
    }
    return false;
}

std::string toggleCommand() {
    std::error_code error;
    const fs::path link = fs::read_symlink("/proc/self/exe", error);
    // With the link unreadable, the bare name leaves the lookup to PATH when the shortcut runs.
    const std::string binary = error ? std::string("zinplio") : LoginItem::binaryPathFromLink(link);
    const char* const pathVariable = std::getenv("PATH");
    return shellWord(LoginItem::launchPath(binary, pathVariable != nullptr ? pathVariable : "")) +
           " --toggle-recording";
}

std::optional<std::string> add(const std::string& name, const std::string& command,
                               const std::string& binding) {
    const Outcome list = gsettings({QStringLiteral("get"), q(kListSchema), q(kListKey)});
    // Going on with an unreadable list would treat it as empty, and the final write would drop the
    // user's other shortcuts.
    if (!list.ok) {
        return failed(list);
    }
    const std::vector<std::string> paths = parseStrings(list.out);
    const std::set<std::string> taken(paths.begin(), paths.end());
    std::string path;
    // Gaps are reused: with custom0 and custom2 taken, custom1 is chosen.
    for (int n = 0; path.empty(); ++n) {
        const std::string candidate = std::string(kItemFolder) + "custom" + std::to_string(n) + "/";
        if (!taken.contains(candidate)) {
            path = candidate;
        }
    }
    // The entry first, then the list: the desktop never sees a half-made shortcut.
    const std::pair<const char*, const std::string*> values[] = {
        {"name", &name}, {"command", &command}, {"binding", &binding}};
    for (const auto& [key, value] : values) {
        const Outcome set =
            gsettings({QStringLiteral("set"), itemSchema(path), q(key), q(quoteString(*value))});
        // Returning here leaves the list untouched, so the new path is not in it.
        if (!set.ok) {
            return failed(set);
        }
    }
    std::string newList = "[";
    for (const std::string& existing : paths) {
        newList += quoteString(existing) + ", ";
    }
    newList += quoteString(path) + "]";
    const Outcome set = gsettings({QStringLiteral("set"), q(kListSchema), q(kListKey), q(newList)});
    if (!set.ok) {
        return failed(set);
    }
    return std::nullopt;
}

} // namespace zin::DesktopShortcut
