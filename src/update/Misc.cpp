#include "update/Misc.h"

#include <algorithm>
#include <iterator>

#include <filesystem>

namespace quarnel {

// Text is cut as bytes. Here 8-bit text is UTF-8, where no byte of a
// multi-byte character equals an ASCII separator, so a round trip through a
// wide string would find the same positions and give back the same pieces.
TStringList SplitFields(std::string_view text, std::string_view separators) {
    auto isSeparator = [separators](char c) { return c != '\0' && separators.find(c) != std::string_view::npos; };
    TStringList fields;
    size_t end = text.size();
    for (size_t i = end; i > 0; --i) {
        if (!isSeparator(text[i - 1])) continue;
        if (i < end) fields.Add(std::string(text.substr(i, end - i)));
        end = i - 1;
    }
    if (end > 0) fields.Add(std::string(text.substr(0, end)));
    return fields;
}

std::string ReplaceAll(std::string_view source, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) return std::string(source);
    std::string result;
    result.reserve(source.size());
    size_t from = 0;
    for (size_t at; (at = source.find(pattern, from)) != std::string_view::npos; from = at + pattern.size()) {
        result.append(source.substr(from, at - from));
        result.append(replacement);
    }
    result.append(source.substr(from));
    return result;
}

// A right-to-left scan keyed on the byte under the pattern's last byte: on a
// mismatch there the pattern jumps so that the byte's last occurrence in it
// lines up; any other mismatch moves it on by one.
size_t PosFrom(size_t start, std::string_view text, std::string_view pattern) {
    const size_t m = pattern.size();
    const size_t n = text.size();
    if (m == 0) return 0;
    if (start == 0) start = 1;
    size_t shift[256];
    std::fill(std::begin(shift), std::end(shift), m);
    for (size_t k = m; k >= 1; --k) {
        size_t& entry = shift[static_cast<unsigned char>(pattern[k - 1])];
        if (entry == m) entry = m - k;
    }
    // i and j are 1-based, as the positions returned.
    const char last = pattern[m - 1];
    for (size_t i = start + m - 1; i >= start && i <= n;) {
        const char c = text[i - 1];
        if (c != last) {
            i += shift[static_cast<unsigned char>(c)];
            continue;
        }
        size_t j = m - 1;
        while (j >= 1 && text[i - m + j - 1] == pattern[j - 1]) --j;
        if (j == 0) return i - m + 1;
        ++i;
    }
    return 0;
}

void DeleteDirectory(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return;
    std::filesystem::remove_all(path, error);
}

std::string LocalPath(const std::string& baseDir, std::string_view manifestPath) {
    const auto refuse = [manifestPath] { throw EUnsafePath(std::string(manifestPath)); };
    const bool driveLetter = manifestPath.size() >= 2 && manifestPath[1] == ':' &&
                             ((manifestPath[0] >= 'A' && manifestPath[0] <= 'Z') ||
                              (manifestPath[0] >= 'a' && manifestPath[0] <= 'z'));
    const bool absolute = !manifestPath.empty() && (manifestPath[0] == '\\' || manifestPath[0] == '/');
    const bool control = std::ranges::any_of(
        manifestPath, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
    if (driveLetter || absolute || control) refuse();

    std::string local = baseDir;
    bool first = true;
    std::string_view part;
    for (std::string_view rest = manifestPath;;) {
        const size_t end = rest.find_first_of("\\/");
        part = rest.substr(0, end);
        if (part == "..") refuse();
        if (!part.empty() && part != ".") {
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
    return local;
}

TEntryFields ParseFileEntry(std::string_view entry) {
    const TStringList fields = SplitFields(entry, "|");
    TEntryFields parsed{fields[kPathField], fields[kDigestField], fields[kSizeField]};
    const bool hex = std::ranges::all_of(parsed.md5, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (parsed.md5.size() != 32 || !hex) throw EMalformedEntry(std::string(entry));
    return parsed;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace quarnel
