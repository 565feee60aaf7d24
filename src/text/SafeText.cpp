#include "text/SafeText.h"

namespace quarnel {

std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            safe += c;
            continue;
        }
        safe += "\\x";
        safe += kHex[byte >> 4];
        safe += kHex[byte & 0xF];
    }
    return safe;
}

}  // namespace quarnel
