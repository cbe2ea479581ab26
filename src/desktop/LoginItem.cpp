// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/LoginItem.h"

#include "base/AtomicFile.h"
#include "base/Bundle.h"

#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace zin::LoginItem {

namespace {

namespace fs = std::filesystem;

// One argument of an Exec line, before the value's own string escapes: always quoted,
// with the four characters the Desktop Entry rules reserve inside quotes escaped, and
// '%' doubled so it is not read as a field code.
std::string quoteArgument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        switch (c) {
        case '"':
        case '`':
        case '$':
        case '\\':
            out += '\\';
            out += c;
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += c;
        }
    }
    return out + '"';
}

// The escapes of a value of type string, applied on top of the Exec quoting.
std::string escapeValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string trimmed(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return {};
    }
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// An entry the desktop will not start: Hidden=true in the [Desktop Entry] group (the
// entry is deleted for this user), or X-GNOME-Autostart-enabled=false (how GNOME's
// settings switch an entry off while keeping it). A key given twice counts as its last
// value, as the desktops' own readers take it.
bool isTurnedOff(std::istream& in) {
    std::string line;
    bool inMainGroup = false;
    bool hidden = false;
    bool gnomeDisabled = false;
    while (std::getline(in, line)) {
        const std::string t = trimmed(line);
        if (t.empty() || t.front() == '#') {
            continue;
        }
        if (t.front() == '[') {
            inMainGroup = t == "[Desktop Entry]";
            continue;
        }
        const auto eq = t.find('=');
        if (!inMainGroup || eq == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(t.substr(0, eq));
        const std::string value = trimmed(t.substr(eq + 1));
        if (key == "Hidden") {
            hidden = value == "true";
        } else if (key == "X-GNOME-Autostart-enabled") {
            gnomeDisabled = value == "false";
        }
    }
    return hidden || gnomeDisabled;
}

} // namespace

std::string binaryPathFromLink(const std::string& link) {
    static constexpr std::string_view deleted = " (deleted)";
    if (link.size() > deleted.size() && link.ends_with(deleted)) {
        return link.substr(0, link.size() - deleted.size());
    }
    return link;
}

std::string launchPath(const std::string& binary, const std::string& pathVariable) {
    for (std::size_t start = 0; start <= pathVariable.size();) {
        const std::size_t colon = std::min(pathVariable.find(':', start), pathVariable.size());
        const fs::path folder(pathVariable.substr(start, colon - start));
        start = colon + 1;
        // Relative entries (and the empty one, the current folder) name no fixed place.
        if (!folder.is_absolute()) {
            continue;
        }
        const fs::path candidate = (folder / "zinplio").lexically_normal();
        std::error_code error;
        if (fs::equivalent(candidate, binary, error) && !error) {
            return candidate.string();
        }
    }
    return binary;
}

std::string entryPath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return (fs::path(config.toStdString()) / "autostart" / "zinplio.desktop").string();
}

std::string desktopEntry(const std::string& executablePath) {
    const std::string name = Bundle::main().infoString("CFBundleName").value_or("ZinPlio");
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << escapeValue(name) << "\n"
        << "Exec=" << escapeValue(quoteArgument(executablePath)) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    return out.str();
}

bool isEnabled() {
    std::ifstream in(entryPath());
    return in.is_open() && !isTurnedOff(in);
}

std::optional<std::string> set(bool on) {
    const fs::path path = entryPath();
    try {
        if (!on) {
            fs::remove(path);
            return std::nullopt;
        }
        // The kernel's link names the running binary by its absolute, resolved path.
        const fs::path binary = binaryPathFromLink(fs::read_symlink("/proc/self/exe").string());
        const char* const pathVariable = std::getenv("PATH");
        fs::create_directories(path.parent_path());
        writeFileAtomically(
            path, desktopEntry(launchPath(binary.string(), pathVariable ? pathVariable : "")));
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

} // namespace zin::LoginItem
