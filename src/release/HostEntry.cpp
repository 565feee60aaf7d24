#include "release/HostEntry.h"

#include <string>
#include <string_view>

#include "platform/NetAddress.h"

namespace quarnel {

namespace {

constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;

bool IsHostNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > kMaxHostName) return false;
    size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (!IsHostNameByte(c) || ++label > kMaxLabel) {
            return false;
        }
    }
    return label > 0;
}

// Input text as a message shows it; one with a control byte, which could end
// the message early or act on a terminal, is not repeated.
std::string Shown(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "a text with a control byte";
    }
    // Appended piece by piece: GCC 12 takes "..." + std::string for an
    // overlapping copy at -O3 and warns.
    std::string shown;
    shown.reserve(text.size() + 2);
    shown.append(1, '"').append(text).append(1, '"');
    return shown;
}

}  // namespace

void CheckHostEntry(const THostEntry& entry) {
    if (!IsNumericAddress(entry.address)) throw EHostsEntry(Shown(entry.address) + " is not an IP address");
    if (!IsHostName(entry.host)) throw EHostsEntry(Shown(entry.host) + " is not a host name");
}

}  // namespace quarnel
