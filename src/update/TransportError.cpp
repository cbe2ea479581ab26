// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/TransportError.h"

#include "i18n/L.h"

namespace zin {

// Turns a Qt network error code into a sentence in the user's language, looked up through L().
// Codes without a case of their own, NoError included, get the general could-not-connect text, so
// call it only after a failure.
std::string transportErrorText(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return L("Máy chủ từ chối kết nối.");
    case QNetworkReply::HostNotFoundError:
        return L("Không tìm thấy máy chủ.");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return L("Máy chủ không trả lời kịp.");
    case QNetworkReply::SslHandshakeFailedError:
        return L("Không tạo được kết nối bảo mật với máy chủ.");
    default:
        return L("Không kết nối được với máy chủ.");
    }
}

} // namespace zin
