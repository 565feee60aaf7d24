#include "publish/BuildState.h"

#include <array>
#include <charconv>
#include <fstream>

#include "platform/OwnFile.h"
#include "publish/Compressor.h"

namespace quarnel {

namespace {

// Version 1 had the stamps alone; version 2 adds the faster delivery;
// version 3 the frames of patches; version 4 frames whose window is several
// ranges of the base. A tool takes a file of a later version for no state
// and builds afresh.
constexpr const char* kHeaderV1 = "quarnel-publish state 1";
constexpr const char* kHeaderV2 = "quarnel-publish state 2";
constexpr const char* kHeaderV3 = "quarnel-publish state 3";
constexpr const char* kHeader = "quarnel-publish state 4";

// A line is "md5|size|" then the source's and the archive's stamps as
// "size|mtime|ctime|inode|", then (version 2) "strong|copy size|", the count
// of earlier contents and "digest|size|" for each, the count of patches and
// "base|size|" for each, (version 3) each followed by the count of its
// frames and "window|window length|output length|size|digest|" for each
// (the window as the manifest writes it: several ranges from version 4),
// then the path, last and whole.
using TNumbers = std::array<int64_t, 9>;

class TFields {
public:
    explicit TFields(const std::string& line) : line_(line) {}

    bool Text(std::string& text) {
        const size_t end = line_.find('|', at_);
        if (end == std::string::npos) return false;
        text = line_.substr(at_, end - at_);
        at_ = end + 1;
        return true;
    }
    bool Number(int64_t& number) {
        const char* last = line_.data() + line_.size();
        const auto [end, error] = std::from_chars(line_.data() + at_, last, number);
        if (error != std::errc() || end == last || *end != '|') return false;
        at_ = static_cast<size_t>(end - line_.data()) + 1;
        return true;
    }
    bool Digest(std::string& digest) { return Text(digest) && IsStrongDigest(digest); }
    std::string Rest() const { return line_.substr(at_); }

private:
    const std::string& line_;
    size_t at_ = 0;
};

bool ParseFaster(TFields& fields, TStateEntry& entry, bool frames) {
    int64_t count = 0;
    if (!fields.Text(entry.strong) || (!entry.strong.empty() && !IsStrongDigest(entry.strong)) ||
        !fields.Number(entry.copySize) || !fields.Number(count) || count < 0 || count > int64_t(kPatchBases))
        return false;
    entry.earlier.resize(static_cast<size_t>(count));
    for (TEarlierContent& earlier : entry.earlier)
        if (!fields.Digest(earlier.digest) || !fields.Number(earlier.size)) return false;
    if (!fields.Number(count) || count < 0 || count > int64_t(kPatchBases)) return false;
    entry.patches.resize(static_cast<size_t>(count));
    for (TPatchEntry& patch : entry.patches) {
        if (!fields.Digest(patch.base) || !fields.Number(patch.size)) return false;
        if (!frames) continue;
        // No more frames than the line could hold.
        if (!fields.Number(count) || count < 0 || count > 1 << 20) return false;
        patch.segments.resize(static_cast<size_t>(count));
        for (TPatchSegment& frame : patch.segments) {
            std::string window;
            if (!fields.Text(window) || !fields.Number(frame.windowLength) ||
                !ReadWindow(window, frame.windowLength, frame) || !fields.Number(frame.outputLength) ||
                !fields.Number(frame.size) || !fields.Digest(frame.digest))
                return false;
        }
    }
    return true;
}

bool ParseLine(const std::string& line, int version, std::string& path, TStateEntry& entry) {
    TFields fields(line);
    TNumbers n{};
    if (!fields.Text(entry.md5)) return false;
    for (int64_t& number : n)
        if (!fields.Number(number)) return false;
    if (version >= 2 && !ParseFaster(fields, entry, version >= 3)) return false;
    path = fields.Rest();
    entry.size = n[0];
    entry.source = {n[1], n[2], n[3], static_cast<uint64_t>(n[4])};
    entry.archive = {n[5], n[6], n[7], static_cast<uint64_t>(n[8])};
    return !path.empty();
}

void AppendLine(std::string& text, const std::string& path, const TStateEntry& entry) {
    const TFileStamp& s = entry.source;
    const TFileStamp& a = entry.archive;
    text += entry.md5;
    auto field = [&](const std::string& value) {
        text += '|';
        text += value;
    };
    for (const int64_t number : TNumbers{entry.size, s.size, s.mtimeNs, s.ctimeNs, static_cast<int64_t>(s.inode),
                                         a.size, a.mtimeNs, a.ctimeNs, static_cast<int64_t>(a.inode)})
        field(std::to_string(number));
    field(entry.strong);
    field(std::to_string(entry.copySize));
    field(std::to_string(entry.earlier.size()));
    for (const TEarlierContent& earlier : entry.earlier) {
        field(earlier.digest);
        field(std::to_string(earlier.size));
    }
    field(std::to_string(entry.patches.size()));
    for (const TPatchEntry& patch : entry.patches) {
        field(patch.base);
        field(std::to_string(patch.size));
        field(std::to_string(patch.segments.size()));
        for (const TPatchSegment& frame : patch.segments) {
            field(WindowText(frame));
            for (const int64_t number : {frame.windowLength, frame.outputLength, frame.size})
                field(std::to_string(number));
            field(frame.digest);
        }
    }
    text += '|';
    text += path;
    text += '\n';
}

}  // namespace

TBuildState ReadBuildState(const std::string& fileName) {
    RefuseSpecialFile(fileName);
    TBuildState state;
    std::ifstream file(fileName, std::ios::binary);
    std::string line;
    if (!std::getline(file, line)) return state;
    const int version = line == kHeader     ? 4
                        : line == kHeaderV3 ? 3
                        : line == kHeaderV2 ? 2
                        : line == kHeaderV1 ? 1
                                            : 0;
    if (version == 0) return state;
    while (std::getline(file, line)) {
        std::string path;
        TStateEntry entry;
        if (ParseLine(line, version, path, entry)) state[path] = entry;
    }
    return state;
}

void WriteBuildState(const std::string& fileName, const TBuildState& state) {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [path, entry] : state) AppendLine(text, path, entry);
    TStagedFile staged = StageBeside(fileName);
    staged.Write(text.data(), text.size());
    staged.Close();
    staged.Commit();
}

}  // namespace quarnel
