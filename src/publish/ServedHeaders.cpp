/*
 * Chooses the Content-Type and Cache-Control a file is served with from its path alone.
 * ContentType matches the path's lowercased suffix against a short table. CachePolicy gives the
 * long immutable policy only to files that IsContentNamed places in the object folder.
 */
#include "publish/ServedHeaders.h"

#include <string>
#include <utility>

#include "release/ReleaseNames.h"

namespace quarnel {

const char* ContentType(std::string_view path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
    };
    // Only ASCII letters are lowered, so "news/Page.HTM" becomes "news/page.htm" and matches
    // ".htm".
    std::string lower(path);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Table order decides, and ends_with keeps ".htm" from matching "x.html".
    for (const auto& [suffix, type] : kTypes)
        if (lower.ends_with(suffix)) return type;
    return "application/octet-stream";
}

bool IsContentNamed(std::string_view relative) {
    const std::string folder = std::string(kObjectDir) + "/";
    return relative.starts_with(folder) && IsObjectName(relative.substr(folder.size()));
}

const char* CachePolicy(std::string_view relative) {
    // 31536000 seconds is 365 days.
    return IsContentNamed(relative) ? "public, max-age=31536000, immutable" : "no-cache";
}

}  // namespace quarnel
