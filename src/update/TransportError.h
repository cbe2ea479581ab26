// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QNetworkReply>

#include <string>

namespace zin {

// What the user reads when a request of the update check fails in transport, in the
// current language: the connection was refused, the host is unknown, the server took
// too long (also a request cancelled by the transfer timeout, which is the only thing
// that cancels one), the secure connection failed, or, for every other code, that the
// server could not be reached. Qt's own errorString() is English only, so it is never
// shown. Any thread.
std::string transportErrorText(QNetworkReply::NetworkError error);

} // namespace zin
