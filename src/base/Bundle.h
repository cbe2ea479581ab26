// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>
#include <string>
#include <string_view>

namespace zin {

// The application bundle: the information dictionary ("CFBundleName",
// "CFBundleShortVersionString", "CFBundleVersion", "ZinUpdateFeedURL",
// "ZinUpdatePublicKey") and the localized resources, all compiled into the
// binary as Qt resources under ":/bundle". Immutable; any thread.
class Bundle {
public:
    // The running application's bundle.
    static const Bundle& main();

    // A bundle rooted at another resource or file-system folder (tests).
    explicit Bundle(QString root);

    // The dictionary's text for `key`, or none when it is absent or not a text.
    std::optional<std::string> infoString(std::string_view key) const;
    const QJsonObject& infoDictionary() const { return m_info; }

    // The bytes of resource `name`.`extension` in the localization folder
    // "<localization>.lproj" (e.g. "Localizable", "strings", "en"), or none.
    std::optional<QByteArray> localizedResource(std::string_view name, std::string_view extension,
                                                std::string_view localization) const;

private:
    QString m_root;
    QJsonObject m_info;
};

} // namespace zin
