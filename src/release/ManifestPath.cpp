/*
 * Checks manifest paths and maps them to local file paths and server archive paths, converting
 * between "\" and "/" separators. LocalPath is the check that ReadManifest runs on every file
 * entry. SameIgnoringCase compares texts without regard to the case of ASCII letters.
 */
#include "release/ManifestPath.h"

#include <algorithm>

#include "release/ClientFolder.h"
#include "release/ReleaseNames.h"

namespace quarnel {

std::string LocalPath(const std::string& baseDir, std::string_view manifestPath) {
    const auto refuse = [manifestPath] { throw EUnsafePath(std::string(manifestPath)); };
    const bool driveLetter = manifestPath.size() >= 2 && manifestPath[1] == ':' &&
                             ((manifestPath[0] >= 'A' && manifestPath[0] <= 'Z') ||
                              (manifestPath[0] >= 'a' && manifestPath[0] <= 'z'));
    const bool absolute = !manifestPath.empty() && (manifestPath[0] == '\\' || manifestPath[0] == '/');
    const bool control = std::ranges::any_of(
        manifestPath, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
    // These checks look at the whole text before it is split, so "C:x" or "/x" is refused whatever
    // follows.
    if (driveLetter || absolute || control) refuse();

    std::string local = baseDir;
    bool first = true;
    std::string_view part;
    for (std::string_view rest = manifestPath;;) {
        const size_t end = rest.find_first_of("\\/");
        part = rest.substr(0, end);
        // ".." is refused at any depth, even where it would stay inside baseDir, as in "a\..\b".
        if (part == "..") refuse();
        if (!part.empty() && part != ".") {
            // Only the first kept component is checked, so ".\x" checks x, while "Data\x" does
            // not.
            if (first && IsLauncherFile(part)) refuse();
            if (!first) local += '/';
            local.append(part);
            first = false;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // The last component is the file's own name.
    if (part.empty() || part == ".") refuse();
    // A path such as "Data\" ends in an empty component and is refused; "Data\.\a.pak" with
    // baseDir "c/" gives "c/Data/a.pak".
    return local;
}

std::string ManifestPathOf(std::string_view relative) {
    std::string path(relative);
    std::ranges::replace(path, '/', '\\');
    return path;
}

std::string ArchivePath(std::string_view manifestPath) {
    std::string path(manifestPath);
    std::ranges::replace(path, '\\', '/');
    return path + kArchiveSuffix;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Texts of different lengths compare unequal. Bytes outside A to Z must match exactly.
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace quarnel
