// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/TransportError.h"

#include "i18n/Lang.h"

#include <gtest/gtest.h>

#include <string>

namespace zin {
namespace {

// Asks transportErrorText for the sentence of each listed QNetworkReply error, once per interface
// language, and compares it with the two texts in the table. The last three codes have no wording
// of their own and share the general could-not-connect sentence.
TEST(TransportErrorTest, NetworkErrorsReadInTheInterfaceLanguage) {
    const struct {
        QNetworkReply::NetworkError error;
        const char* vietnamese;
        const char* english;
    } cases[] = {
        {QNetworkReply::ConnectionRefusedError, "Máy chủ từ chối kết nối.",
         "The server refused the connection."},
        {QNetworkReply::HostNotFoundError, "Không tìm thấy máy chủ.",
         "The server could not be found."},
        {QNetworkReply::TimeoutError, "Máy chủ không trả lời kịp.", "The request timed out."},
        // The transfer timeout cancels the request.
        {QNetworkReply::OperationCanceledError, "Máy chủ không trả lời kịp.",
         "The request timed out."},
        {QNetworkReply::SslHandshakeFailedError, "Không tạo được kết nối bảo mật với máy chủ.",
         "A secure connection to the server could not be made."},
        {QNetworkReply::RemoteHostClosedError, "Không kết nối được với máy chủ.",
         "Could not connect to the server."},
        {QNetworkReply::UnknownNetworkError, "Không kết nối được với máy chủ.",
         "Could not connect to the server."},
        {QNetworkReply::ProxyConnectionRefusedError, "Không kết nối được với máy chủ.",
         "Could not connect to the server."},
    };
    // The function is given only the error code, so the language reaches it through the shared
    // Lang object and has to be chosen before the inner loop asks for any text.
    for (const AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
        Lang::shared().setChoice(language);
        for (const auto& c : cases) {
            EXPECT_EQ(transportErrorText(c.error),
                      language == AppLanguage::vi ? c.vietnamese : c.english)
                << rawValue(language) << " " << c.error;
        }
    }
    // Lang::shared() outlives this test, so without this line tests that run later in the same
    // process would start in English.
    Lang::shared().setChoice(AppLanguage::vi);
}

} // namespace
} // namespace zin
