// Paths as text, with "/" between folders on every system: what can be told
// without asking the file system.
#pragma once

#include <string>

namespace quarnel {

// True when path lies below folder: a lexical test, for paths whose links
// and "." or ".." parts are resolved.
bool IsBelow(const std::string& path, const std::string& folder);
// The part of path before its last "/", or empty.
std::string ExtractFileDir(const std::string& path);

}  // namespace quarnel
