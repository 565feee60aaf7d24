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

std::string MaskCredentials(std::string_view text) {
    std::string masked;
    masked.reserve(text.size());
    for (size_t at = 0;;) {
        const size_t scheme = text.find("://", at);
        if (scheme == std::string_view::npos) return masked.append(text.substr(at));
        const size_t start = scheme + 3;
        masked.append(text.substr(at, start - at));
        // The authority ends where the path, the query, the fragment or the
        // text around the URL begins; its last "@" ends what logs in.
        size_t end = start;
        while (end < text.size() && std::string_view("/?#'\" <>").find(text[end]) == std::string_view::npos &&
               static_cast<unsigned char>(text[end]) > ' ')
            ++end;
        const size_t atSign = text.substr(start, end - start).rfind('@');
        if (atSign != std::string_view::npos) {
            masked += "***";
            at = start + atSign;
        } else {
            at = start;
        }
    }
}

std::string LastLineOf(std::string_view output) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t end = output.find_last_not_of(kBlanks);
    if (end == std::string_view::npos) return {};
    output = output.substr(0, end + 1);
    if (const size_t lineEnd = output.rfind('\n'); lineEnd != std::string_view::npos) output.remove_prefix(lineEnd + 1);
    return EscapeControls(output.substr(output.find_first_not_of(kBlanks)));
}

}  // namespace quarnel
