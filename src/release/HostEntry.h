// A manifest's [hosts] entry: an address and a host name for the players'
// hosts file, and what such an entry may hold.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace quarnel {

struct THostEntry {
    std::string address;
    std::string host;
    bool operator==(const THostEntry&) const = default;
};

// A host entry that may not go into a hosts file.
class EHostsEntry : public Exception {
public:
    explicit EHostsEntry(const std::string& message) : Exception(message) {}
};

// Raises EHostsEntry unless the address is a numeric IPv4 or IPv6 address
// and the host a host name: dot-separated labels of 1 to 63 letters, digits,
// "-" or "_", 253 bytes at most in all. Anything else could put other text,
// or other hosts, into the file.
void CheckHostEntry(const THostEntry& entry);

}  // namespace quarnel
