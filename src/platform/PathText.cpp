/*
 * Lexical path tests: IsBelow("/a/bc", "/a/b") is false, as the character after the folder is no
 * "/"; a path equal to folder is never below it.
 */
#include "platform/PathText.h"

namespace quarnel {

bool IsBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) &&
           (folder.ends_with('/') || path[folder.size()] == '/');
}

std::string ExtractFileDir(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace quarnel
