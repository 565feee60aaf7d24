/*
 * Tests text against a shell wildcard pattern with fnmatch and no flags.
 */
#include "platform/Pattern.h"

#include <fnmatch.h>

namespace quarnel {

bool MatchesPattern(const std::string& pattern, const std::string& text) {
    return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

}  // namespace quarnel
