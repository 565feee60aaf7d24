#include "update/HostsMerge.h"

#include "platform/FileRewrite.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/StringList.h"
#include "update/Misc.h"

namespace quarnel {

namespace {

// What the file's active lines say about one entry's host; the last line
// that names it decides.
enum class THostState { Absent, CommentedOut, Present };

const char* const kBlockHeader = "#-------- Added by Quarnel Updater --------";
const char* const kBlockFooter = "#-----------------";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trimmed(std::string_view line) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    return std::string(line);
}

// The text's lines, each trimmed; a line ends at LF, and a last line
// without one still counts.
TStringList Lines(std::string_view text) {
    TStringList lines;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        lines.Add(Trimmed(text.substr(begin, end - begin)));
        begin = end + 1;
    }
    return lines;
}

// A file whose lines end in CR LF keeps them; the system's own form is LF.
std::string_view LineEnd(std::string_view text) {
    const size_t end = text.find('\n');
    return end != std::string_view::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

// Looks at every line for the entry's host, commenting out the active lines
// that give it another address.
THostState MatchHost(TStringList& lines, const THostEntry& entry) {
    THostState state = THostState::Absent;
    for (int i = 0; i < lines.Count(); ++i) {
        std::string& line = lines[i];
        if (PosFrom(1, line, entry.host) == 0 || line.starts_with('#')) continue;
        if (PosFrom(1, line, entry.address + "\t") > 0 || PosFrom(1, line, entry.address + " ") > 0) {
            state = THostState::Present;
        } else {
            line = "#" + line;
            state = THostState::CommentedOut;
        }
    }
    return state;
}

}  // namespace

std::string HostLinesText(const std::vector<THostEntry>& entries) {
    std::string text;
    for (const THostEntry& entry : entries) text += entry.address + "\t" + entry.host + "\n";
    return text;
}

std::vector<THostEntry> ParseHostLines(std::string_view text) {
    std::vector<THostEntry> entries;
    int number = 0;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        ++number;

        std::vector<std::string> fields;
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && IsBlank(line[i])) ++i;
            const size_t start = i;
            while (i < line.size() && !IsBlank(line[i])) ++i;
            if (i > start) fields.emplace_back(line.substr(start, i - start));
        }
        if (fields.empty()) continue;
        try {
            if (fields.size() < 2) throw EHostsEntry("an address needs a host name after it");
            for (size_t i = 1; i < fields.size(); ++i) {
                THostEntry entry{fields[0], fields[i]};
                CheckHostEntry(entry);
                entries.push_back(std::move(entry));
            }
        } catch (const EHostsEntry& e) {
            throw EHostsEntry("line " + std::to_string(number) + ": " + e.Message());
        }
    }
    return entries;
}

std::string HostsFileIn(const std::string& folder) {
    const std::string msn = folder + "hosts.msn";
    return FileExists(msn) ? msn : folder + "hosts";
}

std::optional<std::string> MergeHosts(std::string_view content, const std::vector<THostEntry>& entries) {
    TStringList lines = Lines(content);
    TStringList block;
    block.Add(kBlockHeader);
    // Entries are matched against the file's own lines only, never against
    // those added to the block on the way.
    for (const THostEntry& entry : entries) {
        if (MatchHost(lines, entry) != THostState::Present) block.Add(entry.address + "\t" + entry.host);
    }
    if (block.Count() == 1) return std::nullopt;
    block.Add(kBlockFooter);

    const std::string_view lineEnd = LineEnd(content);
    std::string merged;
    for (const TStringList* part : {&lines, &block}) {
        for (const std::string& line : *part) merged.append(line).append(lineEnd);
    }
    return merged;
}

bool PatchHostsFile(const std::string& folder, const std::vector<THostEntry>& entries,
                    const std::function<void()>& beforeWrite) {
    const std::string fileName = HostsFileIn(folder);
    const std::optional<std::string> merged = MergeHosts(ReadWholeFile(fileName), entries);
    if (!merged) return false;
    TFileRewrite file(fileName);
    if (beforeWrite) beforeWrite();
    file.Commit(*merged);
    return true;
}

}  // namespace quarnel
