/*
 * Writes a TManifest as the section text that ReadManifest reads, and formats and parses the
 * Expires time. FormatManifest appends every line through TSectionWriter, which holds a reference
 * to the output string and ends each line with CR LF. Fields are written first to last, and
 * SplitFields returns them last first on reading. ParseExpiry takes only the exact shape that
 * FormatExpiry writes, so a value written by one reads back through the other.
 */
#include "release/ManifestText.h"

#include <cstdio>

namespace quarnel {

namespace {

class TSectionWriter {
public:
    // Holds a reference to the caller's string, so it must not outlive that string.
    explicit TSectionWriter(std::string& text) : text_(text) {}

    void Open(const char* name) { Line(std::string("[") + name + "]"); }
    void Close(const char* name) { Line(std::string("[/") + name + "]"); }
    void Line(const std::string& line) { text_.append(line).append("\r\n"); }
    void File(const TFileEntry& entry) { Line(FormatFileEntry(entry)); }

private:
    std::string& text_;
};

// The number of digits digits at text's start, or -1.
int Number(std::string_view text, size_t digits) {
    // Reads exactly digits characters: "12x" with 2 digits gives 12. A short text or any non-digit
    // gives -1, which the caller refuses.
    if (text.size() < digits) return -1;
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string FormatExpiry(std::chrono::sys_seconds time) {
    // floor rounds toward the earlier day, so for times before 1970 the time of day stays
    // non-negative.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<std::chrono::sys_seconds> ParseExpiry(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ, exactly.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    // Each field is read at a fixed position; a non-digit gives -1, which is refused below.
    const int year = Number(text, 4), month = Number(text.substr(5), 2), day = Number(text.substr(8), 2);
    const int hours = Number(text.substr(11), 2), minutes = Number(text.substr(14), 2),
              seconds = Number(text.substr(17), 2);
    // The date is built before the checks, but ok() and the sign checks refuse it together.
    // "2025-02-29T00:00:00Z" fails ok(), since 2025 has no 29 February, and a seconds field of 60
    // fails too.
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (year < 0 || month < 0 || day < 0 || !date.ok() || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 ||
        seconds < 0 || seconds > 59)
        return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
           std::chrono::seconds(seconds);
}

std::string FormatManifest(const TManifest& manifest) {
    std::string text;
    TSectionWriter out(text);
    out.Open("settings");
    out.Line("Rev|" + std::to_string(manifest.rev));
    out.Line(std::string("ModHosts|") + (manifest.modHosts ? "1" : "0"));
    if (manifest.expires) out.Line(std::string(kExpiresKey) + "|" + FormatExpiry(*manifest.expires));
    out.Close("settings");
    out.Open("hosts");
    // Written address first; the reader's SplitFields reverses the fields, so it takes address
    // from fields[1].
    for (const THostEntry& host : manifest.hosts) out.Line(host.address + "|" + host.host);
    out.Close("hosts");
    out.Open("self");
    if (manifest.self) out.File(*manifest.self);
    out.Close("self");
    out.Open("files_critical");
    for (const TFileEntry& entry : manifest.critical) out.File(entry);
    out.Close("files_critical");
    out.Open("files_normal");
    for (const TFileEntry& entry : manifest.normal) out.File(entry);
    out.Close("files_normal");
    // After the sections every launcher reads, so that those which know only
    // the archives find theirs where they always were.
    if (!manifest.content.empty()) {
        // [patches] is opened even when no patch is whole; the reader takes the empty block as an
        // absent one.
        out.Open("content");
        for (const auto& [path, entry] : manifest.content)
            out.Line(path + "|" + entry.digest + "|" + std::to_string(entry.copySize));
        out.Close("content");
        out.Open("patches");
        for (const auto& [path, entry] : manifest.content)
            for (const TPatchEntry& patch : entry.patches)
                if (patch.segments.empty()) out.Line(path + "|" + patch.base + "|" + std::to_string(patch.size));
        out.Close("patches");
        // A section of their own, which launchers that take only whole
        // patches skip: one would fetch the frames and fail on the first.
        bool segmented = false;
        for (const auto& [path, entry] : manifest.content)
            for (const TPatchEntry& patch : entry.patches) segmented = segmented || !patch.segments.empty();
        if (segmented) {
            out.Open("patch_segments");
            // All frames of one patch are written in a run before the next patch. The patch's own
            // size is not written: the reader keys frames on path and base and sums their sizes.
            for (const auto& [path, entry] : manifest.content)
                for (const TPatchEntry& patch : entry.patches)
                    for (const TPatchSegment& s : patch.segments)
                        out.Line(path + "|" + patch.base + "|" + WindowText(s) + "|" +
                                 std::to_string(s.windowLength) + "|" + std::to_string(s.outputLength) + "|" +
                                 std::to_string(s.size) + "|" + s.digest);
            out.Close("patch_segments");
        }
    }
    if (!manifest.mirrors.empty()) {
        out.Open("mirrors");
        // Mirrors are written as stored. The reader passes each one through MirrorBase, so a
        // mirror it refuses is dropped on reading.
        for (const std::string& mirror : manifest.mirrors) out.Line(mirror);
        out.Close("mirrors");
    }
    return text;
}

}  // namespace quarnel
