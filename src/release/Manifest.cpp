/*
 * Turns the manifest file into a TManifest through TListFile. ReadManifest first has CheckBlocks
 * refuse an unclosed block, then reads the [settings] values and each section's entries in turn.
 * File entries are split by ParseFileEntry and their paths checked by LocalPath, so an unsafe one
 * raises; host entries go through CheckHostEntry. The optional [content], [patches],
 * [patch_segments] and [mirrors] sections are checked field by field, and a line that fails is
 * dropped rather than raised. MirrorBase, the window readers and IsStrongDigest are also used by
 * the writer in ManifestText.cpp.
 */
#include "release/Manifest.h"

#include <algorithm>
#include <set>
#include <utility>

#include "release/LstFile.h"
#include "release/ManifestPath.h"
#include "release/ManifestText.h"
#include "text/IntConv.h"

namespace quarnel {

namespace {

constexpr const char* kSettings = "settings";

// The entries of a section; the reader's "FAIL" mark, or a first line that
// reads as it, leaves none.
TStringList Entries(TListFile& list, std::string_view section) {
    TStringList lines = list.ReadSection(section);
    // ReadSection gives either lines or the single entry FAIL, so lines[0] exists here; clearing
    // leaves the callers' loops nothing to do.
    if (lines[0] == "FAIL") lines.Clear();
    return lines;
}

TFileEntry FileEntry(const std::string& line) {
    TFileEntry entry = ParseFileEntry(line);
    // The local path is thrown away: with an empty base the call only raises EUnsafePath, so an
    // entry such as "..\x.dll" ends the read before anything uses it.
    LocalPath({}, entry.path);
    return entry;
}

std::vector<TFileEntry> FileEntries(TListFile& list, std::string_view section) {
    std::vector<TFileEntry> entries;
    for (const std::string& line : Entries(list, section)) entries.push_back(FileEntry(line));
    return entries;
}

std::vector<THostEntry> HostEntries(TListFile& list) {
    std::vector<THostEntry> entries;
    for (const std::string& line : Entries(list, "hosts")) {
        // The fields come last first: host, then address.
        const TStringList fields = SplitFields(line, "|");
        // For the line "a|b", fields[1] is "a" and fields[0] is "b", the order FormatManifest
        // writes address and host in; a line of one field raises the list's index error on
        // fields[1].
        THostEntry entry{fields[1], fields[0]};
        CheckHostEntry(entry);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Only 1 to 12 decimal digits pass, so no sign, blank or overflow reaches stoll; size is assigned
// only after every check holds, and "007" reads as 7.
bool IsSize(const std::string& text, int64_t& size) {
    return !text.empty() && text.size() <= 12 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) &&
           (size = std::stoll(text), true);
}

bool IsSize(std::string_view text, int64_t& size) {
    return IsSize(std::string(text), size);
}

// [content] holds "path|digest|copy size", [patches] "path|base|patch size"
// for paths that [content] names, and [patch_segments] the frames of the
// segmented patches in order, "path|base|window offset|window length|output
// length|size|digest". Launchers before the segments never read the last,
// so a file they cannot patch whole is never offered to them as a patch.
std::map<std::string, TContentEntry> ContentEntries(TListFile& list) {
    std::map<std::string, TContentEntry> content;
    for (const std::string& line : Entries(list, "content")) {
        const TStringList fields = SplitFields(line, "|");
        TContentEntry entry;
        // Fields come last first: fields[0] is the copy size, fields[1] the digest and fields[2]
        // the path. A second line for one path replaces the first.
        if (fields.Count() != 3 || !IsStrongDigest(fields[1]) || !IsSize(fields[0], entry.copySize)) continue;
        entry.digest = fields[1];
        content[fields[2]] = std::move(entry);
    }
    for (const std::string& line : Entries(list, "patches")) {
        const TStringList fields = SplitFields(line, "|");
        TPatchEntry patch;
        if (fields.Count() != 3 || !IsStrongDigest(fields[1]) || !IsSize(fields[0], patch.size)) continue;
        const auto file = content.find(fields[2]);
        // A patch for a path that [content] did not name has no entry to join and is dropped, so
        // [content] must be read before [patches].
        if (file == content.end()) continue;
        patch.base = fields[1];
        file->second.patches.push_back(std::move(patch));
    }
    // The lines of one patch follow each other; a patch with a line that
    // does not read is dropped whole, as a frame missing from it would leave
    // a hole in the file.
    std::map<std::pair<std::string, std::string>, TPatchEntry> segmented;
    std::set<std::pair<std::string, std::string>> broken;
    std::vector<std::pair<std::string, std::string>> order;
    for (const std::string& line : Entries(list, "patch_segments")) {
        const TStringList fields = SplitFields(line, "|");
        // A line of fewer than three fields is dropped without marking any patch broken. From
        // three fields on, the last two key the patch even when the line then fails.
        if (fields.Count() < 3) continue;
        // For seven fields: [6] path, [5] base, [4] window, [3] window length, [2] output length,
        // [1] size, [0] digest; the key is (path, base).
        const std::pair key(fields[fields.Count() - 1], fields[fields.Count() - 2]);
        TPatchSegment segment;
        // The window length is read before ReadWindow, which needs it to check the ranges' total.
        // A frame of size 0 is refused, while an output length of 0 passes.
        const bool read = fields.Count() == 7 && IsStrongDigest(fields[5]) && IsStrongDigest(fields[0]) &&
                          IsSize(fields[3], segment.windowLength) && ReadWindow(fields[4], segment.windowLength, segment) &&
                          IsSize(fields[2], segment.outputLength) && IsSize(fields[1], segment.size) &&
                          segment.size > 0;
        if (!read) {
            // One bad frame marks its whole key, whether the frames that do read come before it or
            // after it.
            broken.insert(key);
            continue;
        }
        segment.digest = fields[0];
        // The first frame of a key creates its patch and records the key in order, so patches keep
        // the order of their first line rather than the map's sort order.
        auto [patch, added] = segmented.try_emplace(key);
        if (added) {
            patch->second.base = key.second;
            order.push_back(key);
        }
        // The patch size is the sum of its frames: frames of 100 and 50 bytes give 150.
        patch->second.size += segment.size;
        patch->second.segments.push_back(std::move(segment));
    }
    for (const auto& key : order) {
        const auto file = content.find(key.first);
        // Segmented patches are appended after the whole ones from [patches]. segmented[key] below
        // always exists, since order holds only keys that were added.
        if (file == content.end() || broken.contains(key)) continue;
        file->second.patches.push_back(std::move(segmented[key]));
    }
    return content;
}

std::vector<std::string> MirrorEntries(TListFile& list) {
    std::vector<std::string> mirrors;
    for (const std::string& line : Entries(list, "mirrors"))
        if (std::optional<std::string> base = MirrorBase(line)) mirrors.push_back(std::move(*base));
    return mirrors;
}

}  // namespace

std::optional<std::string> MirrorBase(std::string_view url) {
    size_t scheme = 0;
    for (const std::string_view known : {"http://", "https://"})
        if (url.starts_with(known)) scheme = known.size();
    // A host must follow the scheme.
    if (scheme == 0 || url.size() == scheme || url[scheme] == '/') return std::nullopt;
    // Bytes at or below the space, DEL and | are refused. Bytes from 0x80 up pass, since the cast
    // to unsigned char keeps them above 0x20.
    const auto unfit = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f' || c == '|'; };
    if (std::ranges::any_of(url, unfit)) return std::nullopt;
    std::string base(url);
    if (!base.ends_with('/')) base += '/';
    return base;
}

std::vector<TBaseRange> WindowRanges(const TPatchSegment& frame) {
    // ReadWindow never leaves exactly one range, but a frame built with one is still taken by
    // windowOffset and windowLength.
    if (frame.ranges.size() > 1) return frame.ranges;
    return {{frame.windowOffset, frame.windowLength}};
}

std::string WindowText(const TPatchSegment& frame) {
    if (frame.ranges.size() <= 1) return std::to_string(frame.windowOffset);
    // Ranges {0,10} and {20,5} give "0:10,20:5".
    std::string text;
    for (const TBaseRange& range : frame.ranges) {
        if (!text.empty()) text += ',';
        text += std::to_string(range.offset) + ":" + std::to_string(range.length);
    }
    return text;
}

bool ReadWindow(std::string_view text, int64_t windowLength, TPatchSegment& frame) {
    // A plain offset is tried first: "4096" gives the one-range form and clears any ranges left
    // from before.
    if (int64_t offset = 0; IsSize(text, offset)) {
        frame.windowOffset = offset;
        frame.windowLength = windowLength;
        frame.ranges.clear();
        return true;
    }
    std::vector<TBaseRange> ranges;
    int64_t total = 0;
    // When end reaches the text's size, at becomes size+1 and the loop ends. A trailing comma
    // leaves an empty piece, which has no colon and fails.
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string_view piece = text.substr(at, end - at);
        const size_t colon = piece.find(':');
        TBaseRange range;
        if (colon == std::string_view::npos || !IsSize(piece.substr(0, colon), range.offset) ||
            !IsSize(piece.substr(colon + 1), range.length) || range.length <= 0)
            return false;
        // Each range must start past the end of the one before, with a gap: "0:10,10:5" fails
        // because 10 is not above 0+10.
        if (!ranges.empty() && range.offset <= ranges.back().offset + ranges.back().length) return false;
        total += range.length;
        ranges.push_back(range);
        at = end + 1;
    }
    // With windowLength 15, "0:10,20:5" passes and sets windowOffset 0. Nothing in frame changes
    // before this point, so every failure leaves it as it was.
    if (ranges.size() < 2 || total != windowLength) return false;
    frame.windowOffset = ranges.front().offset;
    frame.windowLength = windowLength;
    frame.ranges = std::move(ranges);
    return true;
}

bool IsStrongDigest(std::string_view text) {
    // Lowercase only, unlike the MD5 that ParseFileEntry takes in either case.
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TManifest ReadManifest(const std::string& fileName, const TWantsNormalFiles& wantsNormal) {
    TListFile list(fileName);
    // Runs before any section is read, so a manifest that is cut short raises instead of reading
    // as missing sections.
    list.CheckBlocks();
    TManifest manifest;
    manifest.rev = StrToInt(list.ReadValue(kSettings, "Rev"));
    manifest.expiresText = list.ReadValue(kSettings, kExpiresKey);
    manifest.expires = ParseExpiry(manifest.expiresText);
    // Only the value 1 turns hosts on; any other integer leaves hosts empty.
    manifest.modHosts = StrToInt(list.ReadValue(kSettings, "ModHosts")) == 1;
    if (manifest.modHosts) manifest.hosts = HostEntries(list);
    if (const TStringList self = Entries(list, "self"); self.Count() > 0) manifest.self = FileEntry(self[0]);
    manifest.critical = FileEntries(list, "files_critical");
    // wantsNormal is given the revision that was just read.
    if (wantsNormal(manifest.rev)) manifest.normal = FileEntries(list, "files_normal");
    // Read whatever wantsNormal says, so the map may name files that normal leaves out.
    manifest.content = ContentEntries(list);
    manifest.mirrors = MirrorEntries(list);
    return manifest;
}

}  // namespace quarnel
