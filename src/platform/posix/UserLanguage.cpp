#include "platform/UserLanguage.h"

#include <cstdlib>

namespace quarnel {

std::string UserLocaleName() {
    // The order in which the C library itself picks the messages' locale.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

}  // namespace quarnel
