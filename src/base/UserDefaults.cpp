// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/UserDefaults.h"

#include "base/AtomicFile.h"
#include "base/HomeFolder.h"
#include "base/RegularFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace zin {

namespace {

QString qkey(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// What load() found at the settings path.
struct FileRead {
    enum class Kind {
        bytes,      // a regular file, read whole
        unreadable, // a regular file or folder that cannot be taken as settings: set aside
        foreign,    // a device, FIFO, socket...: left alone, never read to the end
    } kind = Kind::unreadable;
    QByteArray bytes;
};

// Reads a regular file of at most UserDefaults::maxFileBytes (readRegularFile: a FIFO
// or a device in the file's place neither blocks nor is read endlessly).
FileRead readSettingsFile(const std::filesystem::path& file) {
    QByteArray bytes;
    const RegularFileRead read =
        readRegularFile(file, UserDefaults::maxFileBytes, [&](std::size_t size) {
            bytes.resize(static_cast<qsizetype>(size));
            return bytes.data();
        });
    if (!read.error) {
        bytes.truncate(static_cast<qsizetype>(read.size));
        return {FileRead::Kind::bytes, std::move(bytes)};
    }
    // A folder, a file that cannot be opened (no permission, a dangling link) or read,
    // and one too large are as unusable as a corrupt file; only what is not a file at
    // all is left where it is.
    return {read.error->kind == RegularFileError::Kind::notRegular ? FileRead::Kind::foreign
                                                                   : FileRead::Kind::unreadable,
            {}};
}

} // namespace

std::filesystem::path UserDefaults::standardPath() {
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else if (const std::optional<std::filesystem::path> home = homeFolder()) {
        config = *home / ".config";
    } else {
        // Never a shared folder such as /tmp, where another user could make the file
        // first: with no home, the settings live in memory only.
        return {};
    }
    return config / "ZinPlio" / "defaults.json";
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults instance(standardPath());
    return instance;
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : m_file(std::move(file)) {
    if (m_file.empty()) {
        m_persist = false;
        return;
    }
    // Settings are never worth failing the start of the app for.
    try {
        load();
    } catch (const std::exception& e) {
        m_values = QJsonObject();
        m_persist = false;
        std::fprintf(stderr, "ZinPlio: cannot read settings %s: %s\n", m_file.c_str(), e.what());
    }
}

void UserDefaults::load() {
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec) && !ec) {
        return; // nothing stored yet
    }
    const FileRead read = readSettingsFile(m_file);
    if (read.kind == FileRead::Kind::bytes) {
        QJsonParseError err{};
        QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &err);
        if (err.error == QJsonParseError::NoError && doc.isObject()) {
            m_values = doc.object();
            return;
        }
    }
    if (read.kind == FileRead::Kind::foreign) {
        // Not ours to move or replace (it may be a device node the user linked here):
        // work from memory only.
        m_persist = false;
        std::fprintf(stderr,
                     "ZinPlio: settings path %s is not a regular file; settings will not be "
                     "saved in this session\n",
                     m_file.c_str());
        return;
    }
    // Keep what the user had for inspection instead of writing over it.
    const std::string stamp =
        QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    std::filesystem::path aside = m_file;
    aside += ".corrupt-" + stamp;
    std::filesystem::rename(m_file, aside, ec);
    if (ec) {
        m_persist = false;
        std::fprintf(stderr,
                     "ZinPlio: settings file %s is unreadable and could not be moved aside (%s); "
                     "settings will not be saved in this session\n",
                     m_file.c_str(), ec.message().c_str());
    } else {
        std::fprintf(stderr, "ZinPlio: settings file was unreadable; kept it as %s\n",
                     aside.c_str());
    }
}

void UserDefaults::store() {
    if (!m_persist) {
        return;
    }
    const QByteArray bytes = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
    try {
        std::filesystem::create_directories(m_file.parent_path());
        // The user's alone: it holds the screen-cast restore token.
        writeFileAtomically(m_file, std::string_view(bytes.constData(), bytes.size()), 0600);
    } catch (const std::filesystem::filesystem_error& e) {
        // A full disk or a read-only home must not take the app down; the value
        // stays in memory for this session.
        std::fprintf(stderr, "ZinPlio: cannot save settings: %s\n", e.what());
    }
}

void UserDefaults::set(std::string_view key, const QJsonValue& value) {
    std::lock_guard lock(m_mutex);
    m_values.insert(qkey(key), value);
    store();
}

bool UserDefaults::hasObject(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(qkey(key));
}

std::optional<bool> UserDefaults::storedBool(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const QJsonValue v = m_values.value(qkey(key));
    if (v.isBool()) {
        return v.toBool();
    }
    return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const QJsonValue v = m_values.value(qkey(key));
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        return v.toDouble() != 0.0;
    case QJsonValue::String: {
        const QString s = v.toString().trimmed().toLower();
        return s == "yes" || s == "true" || s.toLongLong() != 0;
    }
    default:
        return false;
    }
}

double UserDefaults::doubleForKey(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const QJsonValue v = m_values.value(qkey(key));
    switch (v.type()) {
    case QJsonValue::Double:
        return v.toDouble();
    case QJsonValue::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QJsonValue::String: {
        bool ok = false;
        double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    default:
        return 0.0;
    }
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const QJsonValue v = m_values.value(qkey(key));
    switch (v.type()) {
    case QJsonValue::Double: {
        // Integers come back exactly, also past 2^53 where a double would round them.
        if (const qint64 exact = v.toInteger(0); exact == v.toInteger(1)) {
            return exact;
        }
        const double d = v.toDouble();
        // Out-of-range or non-finite values read as 0 rather than overflowing.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
            return 0;
        }
        return static_cast<std::int64_t>(d);
    }
    case QJsonValue::Bool:
        return v.toBool() ? 1 : 0;
    case QJsonValue::String: {
        bool ok = false;
        qlonglong n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    default:
        return 0;
    }
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const QJsonValue v = m_values.value(qkey(key));
    if (v.isString()) {
        return v.toString().toStdString();
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>>
UserDefaults::stringArrayForKey(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const QJsonValue v = m_values.value(qkey(key));
    if (!v.isArray()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString()) {
            return std::nullopt;
        }
        out.push_back(item.toString().toStdString());
    }
    return out;
}

void UserDefaults::setBool(std::string_view key, bool value) {
    set(key, QJsonValue(value));
}

void UserDefaults::setDouble(std::string_view key, double value) {
    // JSON has no NaN or infinity; storing one would corrupt the file.
    set(key, std::isfinite(value) ? QJsonValue(value) : QJsonValue(0.0));
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) {
    set(key, QJsonValue(static_cast<qint64>(value)));
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    set(key, QJsonValue(qkey(value)));
}

void UserDefaults::setStringArray(std::string_view key, const std::vector<std::string>& value) {
    QJsonArray array;
    for (const std::string& s : value) {
        array.append(qkey(s));
    }
    set(key, array);
}

void UserDefaults::removeObject(std::string_view key) {
    std::lock_guard lock(m_mutex);
    if (m_values.contains(qkey(key))) {
        m_values.remove(qkey(key));
        store();
    }
}

} // namespace zin
