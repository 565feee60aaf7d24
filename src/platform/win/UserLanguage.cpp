#include "platform/UserLanguage.h"

#include <windows.h>

#include "platform/win/WideText.h"

namespace quarnel {

std::string UserLocaleName() {
    // The language of the user's interface, not the formats' locale.
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID id = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (::LCIDToLocaleName(id, name, LOCALE_NAME_MAX_LENGTH, 0) == 0) return "";
    return Narrow(name);
}

}  // namespace quarnel
