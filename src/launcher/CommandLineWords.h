// A Windows command line cut into its words, as a Windows program's own
// start-up code cuts the line it is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// Blanks (spaces, tabs) separate words and double quotes group them.
// The first word, the program, runs to the next blank outside quotes, with
// its quotes dropped and backslashes taken as they are. In the words after
// it, 2n backslashes before a quote give n backslashes and the quote opens
// or closes quoting; 2n+1 give n backslashes and a literal quote;
// backslashes before anything else are literal. A quoted nothing ("") is an
// empty word. An empty or blank line has no words.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace quarnel
