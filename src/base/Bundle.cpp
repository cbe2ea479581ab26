// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Bundle.h"

#include "base/StringConversion.h"

#include <QFile>
#include <QJsonDocument>

namespace zin {

// Parses a bundle's dictionary once, at construction, and answers text lookups from that copy,
// whereas localized resources are read from under the root on each call.
const Bundle& Bundle::main() {
    static const Bundle bundle(QStringLiteral(":/bundle"));
    return bundle;
}

Bundle::Bundle(QString root)
    : m_root(std::move(root)) {
    QFile file(m_root + "/Info.json");
    if (file.open(QIODevice::ReadOnly)) {
        // Malformed JSON, or a top level that is not an object, gives an empty dictionary, just as
        // an unopenable file does; no error is raised.
        m_info = QJsonDocument::fromJson(file.readAll()).object();
    }
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
    const QJsonValue v = m_info.value(qs(key));
    // An absent key yields an undefined value, which fails this test too.
    if (!v.isString()) {
        return std::nullopt;
    }
    return v.toString().toStdString();
}

std::optional<QByteArray> Bundle::localizedResource(std::string_view name,
                                                    std::string_view extension,
                                                    std::string_view localization) const {
    QFile file(m_root + "/" + qs(localization) + ".lproj/" + qs(name) + "." + qs(extension));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace zin
