// Small string, file and process helpers shared by the update engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace quarnel {

// Replaces every occurrence of pattern, left to right and without overlap;
// an empty pattern is never found.
std::string ReplaceAll(std::string_view source, std::string_view pattern, std::string_view replacement);

// The 1-based position of the leftmost occurrence of pattern in text that
// begins at or after position start (a start below 1 counts as 1), or 0 when
// there is none. Bytes compare exactly; an empty pattern is never found.
size_t PosFrom(size_t start, std::string_view text, std::string_view pattern);

// Deletes the folder with everything in it, if it is a folder; symbolic
// links inside are removed, never followed. Failures are ignored.
void DeleteDirectory(const std::string& path);


}  // namespace quarnel
