/*
 * Keeps a download's validator in a side file as three lines (length, entity tag, date) and reads
 * it back, and parses Content-Range answers. A failed open, a missing line or a length that does
 * not parse makes ReadResumeInfo return an empty validator, whose length of -1 makes it unusable.
 */
#include "net/ResumeInfo.h"

#include <charconv>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/OwnFile.h"

namespace quarnel {

namespace {

// Empty text or a negative value fails.
bool ReadNumber(std::string_view text, int64_t& value) {
    return !text.empty() && std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc() &&
           value >= 0;
}

}  // namespace

std::string ResumeInfoName(const std::string& fileName) { return fileName + ".resume"; }

// length, entity tag and date, a line each.
// Kept beside a download across runs, the file is never followed
// elsewhere: what it holds goes to the server in If-Range.
void WriteResumeInfo(const std::string& fileName, const TValidator& v) {
    const std::string name = ResumeInfoName(fileName);
    const FileHandle file = OpenOwnFile(name, TOwnFileUse::Replace);
    // Each field ends in a newline, as the reader needs one after all three lines.
    if (!WriteAll(file.Get(), std::to_string(v.length) + "\n" + v.etag + "\n" + v.lastModified + "\n"))
        throw EInOutError("Cannot write file \"" + name + "\". " + SysErrorMessage(LastError()));
}

TValidator ReadResumeInfo(const std::string& fileName) {
    std::string text;
    try {
        const FileHandle file = OpenOwnFile(ResumeInfoName(fileName), TOwnFileUse::Read);
        if (!file || !ReadAll(file.Get(), text)) return {};
    } catch (const EInOutError&) {
        return {};
    }
    TValidator v;
    std::string lines[3];
    size_t start = 0;
    // A last line without its newline means no info at all.
    for (auto& line : lines) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) return {};
        line = text.substr(start, end - start);
        start = end + 1;
    }
    // The entity tag and date are taken as they stand.
    if (std::from_chars(lines[0].data(), lines[0].data() + lines[0].size(), v.length).ec != std::errc()) return {};
    v.etag = lines[1];
    v.lastModified = lines[2];
    return v;
}

bool ParseContentRange(std::string_view text, int64_t& first, int64_t& total) {
    // From "bytes 100-199/500" first is 100 and total 500; the last position is not read.
    if (!text.starts_with("bytes ")) return false;
    text.remove_prefix(6);
    const size_t dash = text.find('-'), slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
    return ReadNumber(text.substr(0, dash), first) && ReadNumber(text.substr(slash + 1), total);
}

}  // namespace quarnel
