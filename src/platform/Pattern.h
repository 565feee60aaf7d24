// Shell patterns matched against paths.
#pragma once

#include <string>

namespace quarnel {

// True when text matches the shell pattern as fnmatch(3) without
// FNM_PATHNAME does: "*" and "?" also match "/".
bool MatchesPattern(const std::string& pattern, const std::string& text);

}  // namespace quarnel
