// Network addresses written as text.
#pragma once

#include <string_view>

namespace quarnel {

// True for an IPv4 address in dotted-decimal form ("203.0.113.10") or an
// IPv6 address in its text form ("2001:db8::1"), and nothing else: no
// names, no ports, no zone after "%", no blanks.
bool IsNumericAddress(std::string_view text);

}  // namespace quarnel
