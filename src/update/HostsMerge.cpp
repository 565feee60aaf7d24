#include "update/HostsMerge.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <unordered_set>

#include "platform/FileRewrite.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"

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
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(Trimmed(text.substr(begin, end - begin)));
        begin = end + 1;
    }
    return lines;
}

// A file whose lines end in CR LF keeps them; the system's own form is LF.
std::string_view LineEnd(std::string_view text) {
    const size_t end = text.find('\n');
    return end != std::string_view::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

// A hosts line as the system reads it: an address, then host names, all
// separated by blanks; a "#" starts a comment anywhere on the line.
struct THostsLine {
    std::string address;
    std::vector<std::string> names;
};

THostsLine Fields(std::string_view line) {
    THostsLine fields;
    line = line.substr(0, std::min(line.size(), line.find('#')));
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        if (i == start) continue;
        if (fields.address.empty()) fields.address = line.substr(start, i - start);
        else fields.names.emplace_back(line.substr(start, i - start));
    }
    return fields;
}

// Host names are looked up without regard to case.
bool SameHost(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Looks at every active line that names the entry's host as one of its
// names, commenting out those that give it another address; the other names
// of such a line keep their address on a line of their own, so that the
// system's own names (localhost among them) never go with it.
THostState MatchHost(std::vector<std::string>& lines, const THostEntry& entry) {
    THostState state = THostState::Absent;
    for (size_t i = 0; i < lines.size(); ++i) {
        const THostsLine fields = Fields(lines[i]);
        const auto named = std::ranges::find_if(fields.names, [&](const std::string& name) {
            return SameHost(name, entry.host);
        });
        if (named == fields.names.end()) continue;
        if (fields.address == entry.address) {
            state = THostState::Present;
            continue;
        }
        std::string others;
        for (const std::string& name : fields.names)
            if (!SameHost(name, entry.host)) others += "\t" + name;
        lines[i] = "#" + lines[i];
        if (!others.empty()) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(++i), fields.address + others);
        state = THostState::CommentedOut;
    }
    return state;
}

// The entries without repeats: the same address for the same host is
// added once, however often it is asked for.
std::vector<THostEntry> Distinct(const std::vector<THostEntry>& entries) {
    std::vector<THostEntry> distinct;
    std::unordered_set<std::string> seen;
    for (const THostEntry& entry : entries) {
        std::string key = entry.address + " ";
        for (const char c : entry.host) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (seen.insert(std::move(key)).second) distinct.push_back(entry);
    }
    return distinct;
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
    std::vector<std::string> lines = Lines(content);
    std::vector<std::string> block{kBlockHeader};
    // Entries are matched against the file's own lines only, never against
    // those added to the block on the way.
    for (const THostEntry& entry : Distinct(entries)) {
        if (MatchHost(lines, entry) != THostState::Present) block.push_back(entry.address + "\t" + entry.host);
    }
    if (block.size() == 1) return std::nullopt;
    block.push_back(kBlockFooter);

    const std::string_view lineEnd = LineEnd(content);
    std::string merged;
    for (const std::vector<std::string>* part : {&lines, &block}) {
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
