#include "platform/NetAddress.h"

#include <ws2tcpip.h>

#include <string>

namespace quarnel {

bool IsNumericAddress(std::string_view text) {
    const std::string address(text);
    // A NUL inside would end the text early for the system's parser.
    if (address.find('\0') != std::string::npos) return false;
    unsigned char binary[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, address.c_str(), binary) == 1 || ::inet_pton(AF_INET6, address.c_str(), binary) == 1;
}

}  // namespace quarnel
