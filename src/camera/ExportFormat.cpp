/*
 * Gives each output format its name through L; a value outside the enumeration gets the vertical
 * format's name.
 */
#include "camera/ExportFormat.h"

#include "i18n/L.h"

namespace zin {

std::string title(ExportFormat format) {
    switch (format) {
    case ExportFormat::vertical:
        return L("Dọc 9:16");
    case ExportFormat::horizontal:
        return L("Ngang 16:9");
    case ExportFormat::original:
        return L("Gốc");
    }
    return L("Dọc 9:16");
}

} // namespace zin
