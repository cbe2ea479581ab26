// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/MicrophoneAccessError.h"

#include "i18n/L.h"

namespace zin {

// Looks up and stores the message at construction, so what() can stay noexcept and merely return
// the member's pointer.
MicrophoneAccessError::MicrophoneAccessError()
    : m_description(L("ZinPlio chưa được dùng micro. Bật ZinPlio trong Cài đặt hệ thống > Quyền "
                      "riêng tư & Bảo mật > Micro, hoặc tắt “Thu tiếng micro”.")) {}

} // namespace zin
