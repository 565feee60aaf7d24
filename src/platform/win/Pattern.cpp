// Windows has no fnmatch: the same rules, matched here byte by byte.
#include "platform/Pattern.h"

#include <string_view>

namespace quarnel {

namespace {

// Matches one bracket expression at the start of pattern against c; sets
// length to the expression's size, or 0 when it is not closed (then "[" is
// an ordinary character).
bool MatchesBracket(std::string_view pattern, char c, size_t& length) {
    size_t i = 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool matched = false;
    for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
        char high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            if (high == '\\' && i + 3 < pattern.size()) high = pattern[++i + 2];
            i += 2;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (static_cast<unsigned char>(low) <= byte && byte <= static_cast<unsigned char>(high)) matched = true;
        ++i;
    }
    length = i < pattern.size() ? i + 1 : 0;
    return matched != negated;
}

bool Matches(std::string_view pattern, std::string_view text) {
    while (!pattern.empty()) {
        const char p = pattern.front();
        if (p == '*') {
            pattern.remove_prefix(1);
            for (size_t skip = 0; skip <= text.size(); ++skip)
                if (Matches(pattern, text.substr(skip))) return true;
            return false;
        }
        if (text.empty()) return false;
        size_t length = 0;
        if (p == '[') {
            const bool inside = MatchesBracket(pattern, text.front(), length);
            if (length > 0 && !inside) return false;
        }
        if (length == 0 && p != '?') {
            // A literal, "\" taking the next character as one; an unclosed "[" is one too.
            length = p == '\\' && pattern.size() > 1 ? 2 : 1;
            if (pattern[length - 1] != text.front()) return false;
        }
        pattern.remove_prefix(length == 0 ? 1 : length);
        text.remove_prefix(1);
    }
    return text.empty();
}

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& text) {
    return Matches(pattern, text);
}

}  // namespace quarnel
