// Finding and replacing text within text, byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel {

// Replaces every occurrence of pattern, left to right and without overlap;
// an empty pattern is never found.
std::string ReplaceAll(std::string_view source, std::string_view pattern, std::string_view replacement);

// The 1-based position of the leftmost occurrence of pattern in text that
// begins at or after position start (a start below 1 counts as 1), or 0 when
// there is none. Bytes compare exactly; an empty pattern is never found.
size_t PosFrom(size_t start, std::string_view text, std::string_view pattern);

}  // namespace quarnel
