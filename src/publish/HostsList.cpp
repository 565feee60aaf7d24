/*
 * Reads a hosts-style file line by line, keeps each line's blank-separated fields up to any "#",
 * and turns an address followed by host names into one entry per host name. Every field is checked
 * for control bytes and "|", and each pair is then checked by CheckHostEntry. Any failure is
 * raised as Exception prefixed with the file name and line number.
 */
#include "publish/HostsList.h"

#include <cerrno>
#include <fstream>

#include "platform/Exceptions.h"
#include "release/HostEntry.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// Bytes that separate fields on a hosts line.
bool IsBlank(char c) {
    // "\r" counts as a blank, so the CR that getline leaves on a CRLF line is dropped like
    // trailing space.
    return c == ' ' || c == '\t' || c == '\r';
}

// The blank-separated fields of line, up to its comment.
std::vector<std::string> Fields(std::string_view line) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    return fields;
}

}  // namespace

std::vector<THostEntry> ReadHostsList(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) throw EInOutError("Cannot open file \"" + fileName + "\". " + SysErrorMessage(errno));
    std::vector<THostEntry> entries;
    std::string line;
    // number rises for every line read, blank and comment lines included, so messages give the
    // line as it stands in the file.
    for (int number = 1; std::getline(file, line); ++number) {
        auto fail = [&](const std::string& why) {
            throw Exception(fileName + ":" + std::to_string(number) + ": " + why);
        };
        const std::vector<std::string> fields = Fields(line);
        if (fields.empty()) continue;
        if (fields.size() < 2) fail(Tr("an address needs a host name after it"));
        for (const std::string& field : fields) {
            for (const char c : field) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) fail(Tr("holds a control byte"));
                if (c == '|') fail(Tr("holds \"|\", the manifest's field separator"));
            }
        }
        for (size_t i = 1; i < fields.size(); ++i) {
            // The launcher refuses a release whose entries it may not put into a hosts file.
            try {
                CheckHostEntry({fields[0], fields[i]});
            } catch (const EHostsEntry& e) {
                fail(e.Message());
            }
            entries.push_back({fields[0], fields[i]});
        }
    }
    // Reaching the end of the file sets eof and fail but not bad, so only a real read error gets
    // here.
    if (file.bad()) throw EInOutError("Cannot read file \"" + fileName + "\".");
    return entries;
}

}  // namespace quarnel
