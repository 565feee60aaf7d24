// Host entries and their merge into a hosts file: one home for what the
// update worker does when it may write the file itself and what the
// quarnel-hosts helper does for it when it may not.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "release/HostEntry.h"

namespace quarnel {

// The entries as the helper takes them on its standard input: one line
// "address TAB host" each.
std::string HostLinesText(const std::vector<THostEntry>& entries);
// The helper's input read back: lines of an address and one or more host
// names separated by blanks (spaces or tabs); empty lines are skipped.
// Raises EHostsEntry, naming the line, for anything else (a comment, a
// line without a host, a byte a host name cannot hold).
std::vector<THostEntry> ParseHostLines(std::string_view text);

// The file of folder (which ends in "/") that takes the entries:
// "hosts.msn" when it exists there, otherwise "hosts".
std::string HostsFileIn(const std::string& folder);

// The file's content with the entries merged, or nullopt when every entry
// is already active and the file is to stay as it is. Lines are read as the
// system reads them: an address, then host names, separated by blanks, "#"
// starting a comment; names compare without regard to case. An active line
// that names an entry's host with another address is commented out, its
// other names kept on a line of their own; an entry whose host's last
// active line does not give it the entry's address is appended in the
// marked block at the end, once however often it is given. Entries are
// matched against the file's own lines only. Lines come back trimmed
// and ended as the file's first line is ended, CR LF or LF (LF for a file
// without a line end).
std::optional<std::string> MergeHosts(std::string_view content, const std::vector<THostEntry>& entries);

// Merges the entries into HostsFileIn(folder) and rewrites it; false, with
// the file untouched, when nothing was to be added. beforeWrite runs once
// the file is open for writing, just before its content is replaced.
// Raises EInOutError when the file cannot be read or written.
bool PatchHostsFile(const std::string& folder, const std::vector<THostEntry>& entries,
                    const std::function<void()>& beforeWrite = {});

}  // namespace quarnel
