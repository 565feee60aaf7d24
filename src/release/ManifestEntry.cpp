#include "release/ManifestEntry.h"

#include <algorithm>

#include "text/IntConv.h"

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

TEntrySize::TEntrySize(std::string text) : text_(std::move(text)) {
    if (int64_t bytes = 0; TryStrToInt64(text_, bytes)) bytes_ = bytes;
}

int64_t TEntrySize::Bytes() const {
    if (!bytes_) throw EConvertError("'" + text_ + "' is not a valid integer value");
    return *bytes_;
}

TFileEntry ParseFileEntry(std::string_view entry) {
    const TStringList fields = SplitFields(entry, "|");
    TFileEntry parsed{fields[kPathField], fields[kDigestField], TEntrySize(fields[kSizeField])};
    const bool hex = std::ranges::all_of(parsed.md5, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (parsed.md5.size() != 32 || !hex) throw EMalformedEntry(std::string(entry));
    return parsed;
}

std::string FormatFileEntry(const TFileEntry& entry) {
    return entry.path + "|" + entry.md5 + "|" + entry.size.Text();
}

}  // namespace quarnel
