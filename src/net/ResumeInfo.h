// What identifies a file's content on the server, kept beside a partly
// downloaded file (in fileName + ".resume") so that a later transfer can
// continue it with a range rather than start over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel {

// A body continues another only when both carry the same.
struct TValidator {
    std::string etag;
    std::string lastModified;
    int64_t length = -1;
    // The server said it answers no ranges.
    bool noRanges = false;

    // A weak entity tag may not be used to join byte ranges.
    bool StrongTag() const { return !etag.empty() && !etag.starts_with("W/"); }
    bool Usable() const { return !noRanges && length > 0 && (StrongTag() || !lastModified.empty()); }
    // What If-Range carries, so that a server whose file changed sends it whole.
    const std::string& Token() const { return StrongTag() ? etag : lastModified; }
    bool Matches(const TValidator& held) const {
        return held.StrongTag() ? etag == held.etag : lastModified == held.lastModified;
    }
};

std::string ResumeInfoName(const std::string& fileName);
// What fileName's resume info says; an empty validator when there is none
// or it does not read.
TValidator ReadResumeInfo(const std::string& fileName);
// Raises EInOutError.
void WriteResumeInfo(const std::string& fileName, const TValidator& validator);

// A Content-Range answer: "bytes FIRST-LAST/TOTAL".
bool ParseContentRange(std::string_view text, int64_t& first, int64_t& total);

}  // namespace quarnel
